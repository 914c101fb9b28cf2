// The broker connection against varnel-sim: client-ID retries, failures that are not retried,
// and what the client does with the handshake.
#include "varnel/feed/connect.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <stdexcept>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "scripted_tws.hpp"
#include "sim_process.hpp"

namespace varnel::feed {
namespace {

using namespace ::varnel::ibkr;

namespace asio = boost::asio;
using asio::awaitable;
using test_support::SimProcess;
using test_support::unused_port;
using ::varnel::ibkr::test::IoRunner;
using ::varnel::ibkr::test::LeveledText;
using ::varnel::ibkr::test::LogCapture;

// The default ID 1100 is the one the log texts in these tests are written for.
config::Args args_for(std::uint16_t port, std::int32_t client_id = 1100,
                      std::string host = "127.0.0.1") {
  config::Args args;
  args.host = std::move(host);
  args.port = port;
  args.client_id = client_id;
  return args;
}

// Connects and returns the client ID in use, or the error text.
awaitable<Result<int>> connect_id(const config::Args& args) {
  // args is held by reference across the suspension, so the caller's object must outlive the run;
  // the tests keep it in a local variable.
  auto client = co_await connect(args);
  // Only the ID or the error leaves this coroutine. The client handle ends with the frame, so no
  // test holds a connection open after the run.
  if (!client) co_return client.error();
  co_return (*client)->client_id();
}

TEST(IbkrConnect, FreeIdConnectsAtOnce) {
  LogCapture log;
  SimProcess sim;
  IoRunner runner;
  const auto args = args_for(sim.port());
  const auto id = runner.run(connect_id(args));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, 1100);
  // The port is known only once the simulator runs, so the expected texts are built from it.
  const auto address = fmt::format("127.0.0.1:{}", sim.port());
  const auto connecting = log.starting_with("Connecting to IBKR at ");
  ASSERT_EQ(connecting.size(), 1u) << log.text();
  EXPECT_EQ(connecting[0].text, fmt::format("Connecting to IBKR at {} (client_id=1100)", address));
  EXPECT_EQ(connecting[0].level, spdlog::level::info);
  const auto connected = log.starting_with("Connected ");
  ASSERT_EQ(connected.size(), 1u) << log.text();
  EXPECT_EQ(connected[0].text, "Connected to IBKR at " + address);
  EXPECT_EQ(connected[0].level, spdlog::level::info);
  EXPECT_EQ(log.count("Client ID "), 0u);
}

// A taken ID is raised by one and tried again, here 1100 to 1101. Success on another ID is logged
// as a warning that names both IDs, and it replaces the plain "Connected to IBKR at" line.
TEST(IbkrConnect, TakenIdMovesToTheNextOne) {
  LogCapture log;
  SimProcess sim({"--taken-client-ids", "1100"});
  IoRunner runner;
  const auto args = args_for(sim.port());
  const auto id = runner.run(connect_id(args));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, 1101);
  const auto address = fmt::format("127.0.0.1:{}", sim.port());
  // The whole sequence is compared, so order and level count as well as text. The retry number is
  // that of the attempt: the second of ten reads "retry 2/10".
  const std::vector<LeveledText> expected{
      {spdlog::level::info, fmt::format("Connecting to IBKR at {} (client_id=1100)", address)},
      {spdlog::level::warn, "Client ID 1100 in use, trying 1101"},
      {spdlog::level::info,
       fmt::format("Connecting to IBKR at {} (client_id=1101, retry 2/10)", address)},
      {spdlog::level::warn, "Connected with alternate client_id=1101 (original 1100 was in use)"},
  };
  // Keeps unrelated log lines out of the comparison, which would otherwise fail on them.
  const auto connect_lines = [](const std::string& text) {
    return text.starts_with("Connecting to IBKR") || text.starts_with("Connected ") ||
           text.starts_with("Client ID ");
  };
  EXPECT_EQ(log.leveled(connect_lines), expected) << log.text();
  EXPECT_EQ(log.count("Connected to IBKR at "), 0u);
}

// Starting at 500, the ten attempts use the IDs 500 to 509. Nine "in use" lines follow from that,
// the last being "508 in use, trying 509", since the tenth failure has no next ID to announce and
// returns its error instead.
TEST(IbkrConnect, AllTenIdsTakenReturnsTheLastError) {
  LogCapture log;
  SimProcess sim({"--taken-first-ids", "10"});
  IoRunner runner;
  const auto args = args_for(sim.port(), 500);
  const auto id = runner.run(connect_id(args));
  ASSERT_FALSE(id);
  // The code keeps the server's error number, so callers can tell a taken ID from other failures
  // without reading the message.
  EXPECT_EQ(id.error().code, tws_error_code(326));
  EXPECT_EQ(id.error().message(),
            "TWS error 326: Unable to connect as the client id is already in use. Retry with a "
            "unique client id.");
  EXPECT_EQ(log.count("Connecting to IBKR at "), 10u) << log.text();
  const auto in_use = log.starting_with("Client ID ");
  ASSERT_EQ(in_use.size(), 9u);
  EXPECT_EQ(in_use.back().text, "Client ID 508 in use, trying 509");
  EXPECT_EQ(
      log.starting_with("Connecting to IBKR at ").back().text,
      fmt::format("Connecting to IBKR at 127.0.0.1:{} (client_id=509, retry 10/10)", sim.port()));
  EXPECT_EQ(log.count("Connected"), 0u);
}

// A free port whose number holds "326", to show that the retry never reads the error's text.
std::uint16_t free_port_holding_326() {
  boost::asio::io_context io;
  // Every port from 32600 to 32699 starts with the digits 326, the number of the "client id in
  // use" error.
  for (std::uint16_t port = 32600; port < 32700; ++port) {
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(boost::asio::ip::tcp::v4(), ec);
    acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    // The acceptor never listens and closes when the function returns, so a connection to this
    // port finds nobody.
    if (!ec) return port;
  }
  throw std::runtime_error("no free port from 32600 to 32699");
}

// Failures that no other client ID would fix end after the first attempt.
TEST(IbkrConnect, OtherFailuresAreNotRetried) {
  const struct {
    const char* name;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"nothing listening", "127.0.0.1", unused_port()},
      {"host with blanks, used unchanged", " 127.0.0.1 ", unused_port()},
      {"nothing listening on a port that holds 326", "127.0.0.1", free_port_holding_326()},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, because all rows share the same assertions.
    SCOPED_TRACE(c.name);
    LogCapture log;
    IoRunner runner;
    const auto args = args_for(c.port, 1100, c.host);
    const auto id = runner.run(connect_id(args));
    ASSERT_FALSE(id);
    const auto connecting = log.starting_with("Connecting to IBKR at ");
    // One connecting line means one attempt; a retry would have logged a second one with ID 1101.
    ASSERT_EQ(connecting.size(), 1u) << log.text();
    EXPECT_EQ(connecting[0].text,
              fmt::format("Connecting to IBKR at {}:{} (client_id=1100)", c.host, c.port));
    EXPECT_EQ(log.count("Client ID "), 0u);
    // The error text holds the address, and with it the digits 326 in the last row. A retry
    // decided by searching the text for 326 would go wrong there.
    EXPECT_NE(id.error().message().find(fmt::format("{}:{}", c.host, c.port)), std::string::npos)
        << id.error().message();
  }
}

// A connection closed in mid-handshake is handled like a taken ID. The first half calls
// Client::connect directly, which makes a single attempt and so shows the raw error; the second
// half goes through connect, which moves on to 1101.
TEST(IbkrConnect, CloseDuringTheHandshakeIsEarlyEofAndRetried) {
  LogCapture log;
  SimProcess sim({"--close-in-handshake", "1"});
  IoRunner runner;
  // The client alone: the error text.
  auto direct = [](std::uint16_t port) -> awaitable<Result<int>> {
    auto client = co_await Client::connect(co_await asio::this_coro::executor,
                                           fmt::format("127.0.0.1:{}", port), 7);
    if (!client) co_return client.error();
    co_return (*client)->client_id();
  };
  const auto first = runner.run(direct(sim.port()));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(),
            "The server may be rejecting connections from this host: early eof");
  EXPECT_EQ(first.error().code, make_error_code(Errc::EarlyEof));

  // A fresh simulator, so that the closed handshake falls on the first attempt of connect and the
  // second one gets through.
  SimProcess sim2({"--close-in-handshake", "1"});
  const auto args = args_for(sim2.port());
  const auto id = runner.run(connect_id(args));
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, 1101);
  EXPECT_EQ(log.count("Client ID 1100 in use, trying 1101"), 1u) << log.text();
}

// 175 and 201 lie just outside the supported range 176..200 on either side, and -1 shows that a
// negative number is refused in the same way, with the number repeated in the message.
TEST(IbkrConnect, ServerVersionOutsideTheRangeIsRefused) {
  for (const int version : {175, 201, -1}) {
    SCOPED_TRACE(version);
    // The script is empty because the connection is refused on the version alone, before any
    // request needs an answer.
    test::ScriptedTws tws(version, {});
    IoRunner runner;
    const auto args = args_for(tws.port());
    const auto id = runner.run(connect_id(args));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().code, make_error_code(Errc::UnsupportedServerVersion));
    EXPECT_EQ(id.error().message(),
              fmt::format("TWS at 127.0.0.1:{} answered with server version {}, outside the "
                          "supported range 176..200",
                          tws.port(), version));
  }
}

}  // namespace
}  // namespace varnel::feed
