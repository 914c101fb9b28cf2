// The varnel-sim executable: usage, exit status of bad command lines, the port line on
// standard output, a clean stop on SIGTERM with the dump written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "sim_fixture.hpp"

namespace varnel::sim::test {
namespace {

using ::testing::HasSubstr;

using test_support::ChildProcess;
using test_support::Clock;

// One run of the executable with `args`, its standard output and error captured.
ChildProcess run_sim(std::vector<std::string> args) {
  // The program path goes in front here, so each test passes only the options it is about.
  args.insert(args.begin(), VARNEL_SIM_EXE);
  return ChildProcess(args);
}

// The exit status once the program has ended; -1 after 10 s or when a signal ended it.
int exit_status(ChildProcess& c) {
  const auto status = c.wait_for_exit(Clock::now() + 10s);
  // WEXITSTATUS has a meaning only when WIFEXITED holds, hence the order of the two. Real statuses
  // lie in 0 to 255, so -1 cannot be mistaken for one.
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(SimCli, HelpPrintsUsageAndExitsZero) {
  auto c = run_sim({"--help"});
  EXPECT_EQ(exit_status(c), 0);
  EXPECT_THAT(c.out(), HasSubstr("--port"));
  EXPECT_THAT(c.out(), HasSubstr("--taken-client-ids"));
  EXPECT_THAT(c.out(), HasSubstr("30401"));
}

TEST(SimCli, BadCommandLineExitsTwoNamingTheValue) {
  // The second member of each pair is the text that standard error must contain: the rejected
  // value or option, or for --replay the whole message.
  for (const auto& [args, named] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--port", "99999"}, "99999"},
           {{"--server-version", "150"}, "150"},
           {{"--refuse-depth", "311"}, "311"},
           {{"--replay", ""}, "varnel-sim: --replay: empty path"},
           {{"--bogus"}, "--bogus"}}) {
    auto c = run_sim(args);
    EXPECT_EQ(exit_status(c), 2) << named;
    EXPECT_THAT(c.err(), HasSubstr(named));
    EXPECT_TRUE(c.out().empty()) << c.out();
  }
}

TEST(SimCli, BusyPortExitsOne) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor must stay alive until the child has
  // exited, or the child could bind the port and keep running.
  boost::asio::ip::tcp::acceptor holder(
      io, {boost::asio::ip::address_v4::loopback(), 0});  // keeps the port busy
  const std::string port = std::to_string(holder.local_endpoint().port());
  auto c = run_sim({"--port", port});
  EXPECT_EQ(exit_status(c), 1);
  EXPECT_THAT(c.err(), HasSubstr("cannot listen on 127.0.0.1:" + port));
}

TEST(SimCli, PortZeroPrintsThePortAndSigtermWritesTheDump) {
  const std::string dump_path = test_options().dump_book;
  auto c = run_sim({"--port", "0", "--dump-book", dump_path, "--depth-rate", "1000"});
  // No line within 10 s turns into an empty string, which the assertion stops before std::stoi
  // would throw on it.
  const std::string line = c.wait_for_line("", Clock::now() + 10s).value_or("");
  ASSERT_FALSE(line.empty()) << c.err();
  const int port = std::stoi(line);
  ASSERT_GT(port, 0);
  // The range is checked before the cast to std::uint16_t below, which would wrap 65536 to 0.
  ASSERT_LT(port, 65536);
  {
    TestClient client(static_cast<std::uint16_t>(port));
    client.connect(4);
    wire::ReqMktDepth req;
    req.req_id = 1;
    req.contract = wire::stock_contract("ABAT");
    req.num_rows = 5;
    client.send(req);
    for (int i = 0; i < 20; ++i) {
      const Item item = client.next();
      ASSERT_EQ(item.got, Got::Message) << item.error;
    }
    // The signal is sent while the client is still connected and streaming, so the stop has to
    // close a live session, which wait_eof observes.
    c.signal(SIGTERM);
    EXPECT_TRUE(client.wait_eof());
  }
  EXPECT_EQ(exit_status(c), 0) << c.err();
  std::ifstream in(dump_path);
  ASSERT_TRUE(in) << dump_path;
  const auto dump = nlohmann::json::parse(in);
  ASSERT_EQ(dump["connections"].size(), 1u);
  EXPECT_EQ(dump["connections"][0]["client_id"], 4);
  EXPECT_EQ(dump["connections"][0]["depth"][0]["symbol"], "ABAT");
  // A lower bound only: the twenty messages read above were sent, but more rows may have gone out
  // before the signal took effect.
  EXPECT_GE(dump["connections"][0]["depth"][0]["rows_sent"].get<int>(), 20);
}

// Tests of a client's pacing read this line.
TEST(SimCli, IgnoredTickRequestIsLoggedAtInfo) {
  auto c = run_sim({"--port", "0", "--tape-pacing", "30", "--trade-rate", "100"});
  const std::string line = c.wait_for_line("", Clock::now() + 10s).value_or("");
  ASSERT_FALSE(line.empty()) << c.err();
  {
    TestClient client(static_cast<std::uint16_t>(std::stoi(line)));
    client.connect(4);
    client.send(tick_request(1, "ABAT"));
    // The repeat for the same symbol follows at once, so it falls within the pacing and must be
    // the one ignored. The expected log text stops at "0." because the digits after it depend on
    // timing.
    client.send(tick_request(2, "ABAT"));
    Stream s;
    sync(client, s);
    c.signal(SIGTERM);
    EXPECT_TRUE(client.wait_eof());
  }
  // The exit is awaited before the log is examined, so that nothing is still to be written to it.
  EXPECT_EQ(exit_status(c), 0) << c.err();
  EXPECT_THAT(c.err(), HasSubstr("Connection 1: tick-by-tick 2 for ABAT ignored (paced: 0."));
  EXPECT_THAT(c.err(), ::testing::Not(HasSubstr("tick-by-tick 1 for ABAT ignored")));
}

}  // namespace
}  // namespace varnel::sim::test
