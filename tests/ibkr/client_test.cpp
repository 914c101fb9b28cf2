// The client itself: connection lifetime, plain depth rows, and TWS's "data lost" (1101).
#include "varnel/ibkr/client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "scripted_tws.hpp"
#include "sim_process.hpp"
#include "stream_helpers.hpp"
#include "varnel/feed/depth_subscription.hpp"
#include "varnel/ibkr_wire/contract.hpp"

namespace varnel::ibkr {
namespace {

namespace asio = boost::asio;
using test_support::SimProcess;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;
using namespace test;
using namespace ::varnel::feed;

TEST(IbkrClient, LastHandleClosesTheConnection) {
  LogCapture log;
  SimProcess sim;
  IoRunner runner;
  auto client = runner.run(must_connect(sim.port()));
  EXPECT_EQ(client->server_version(), 200);
  EXPECT_EQ(client->client_id(), 1100);
  // While a handle is held the connection keeps client ID 1100; once the last one is gone the
  // connection is closed and the ID is free again.
  auto connect_as_1100 = [](std::uint16_t port) -> awaitable<Result<std::shared_ptr<Client>>> {
    co_return co_await Client::connect(co_await asio::this_coro::executor,
                                       "127.0.0.1:" + std::to_string(port), 1100);
  };
  auto copy = client;
  client.reset();
  auto second = runner.run(connect_as_1100(sim.port()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, tws_error_code(326));
  copy.reset();
  ASSERT_TRUE(log.wait_for("Disconnected from IBKR at 127.0.0.1:")) << log.text();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    second = runner.run(connect_as_1100(sim.port()));
  } while (!second && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)->client_id(), 1100);
}

// A start cancelled at any moment of its handshake leaves nothing running: no timer keeps the
// connection, and the I/O context runs out of work at once (the handshake's limit is 10 s).
// The cancel lands at moments spread over the start, between its steps as well as inside them.
TEST(IbkrClient, ACancelledStartLeavesNothingRunning) {
  SimProcess sim({"--stall-handshake", "1000"});
  const std::string address = "127.0.0.1:" + std::to_string(sim.port());
  for (const auto delay : {0us, 20us, 50us, 100us, 200us, 300us, 500us, 800us, 1200us, 2000us,
                           3000us, 5000us, 8000us, 20000us}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "cancel after " << delay.count() << " us, round " << round);
      asio::io_context io;
      asio::cancellation_signal cancel;
      auto start = [address]() -> awaitable<void> {
        (void)co_await Client::connect(co_await asio::this_coro::executor, address, 1100);
      };
      asio::co_spawn(io, start(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
      std::promise<void> ran_out;
      auto out_of_work = ran_out.get_future();
      std::thread thread([&] {
        io.run();
        ran_out.set_value();
      });
      std::this_thread::sleep_for(delay);
      asio::post(io, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
      EXPECT_EQ(out_of_work.wait_for(2s), std::future_status::ready);
      io.stop();
      thread.join();
    }
  }
}

// Depth requested without smart depth comes as plain rows, in order, on the client's strand.
TEST(IbkrClient, PlainDepthRows) {
  SimProcess sim({"--depth-rate", "0"});
  IoRunner runner;
  auto client = runner.run(must_connect(sim.port()));
  auto body = [](std::shared_ptr<Client> c) -> awaitable<std::vector<DepthItem>> {
    auto stream = co_await c->request_market_depth(wire::stock_contract("ABAT"), 3, false);
    if (!stream) throw std::runtime_error(stream.error().message());
    std::vector<DepthItem> items;
    while (items.size() < 6) {  // the initial book: 3 rows a side
      co_await stream->async_wait(use_awaitable);
      stream->try_take(items);
    }
    co_return items;
  };
  const auto items = runner.run(asio::co_spawn(client->executor(), body(client), use_awaitable));
  ASSERT_EQ(items.size(), 6u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* row = std::get_if<wire::MarketDepth>(&items[i]);
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(row->operation, 0);  // the book is built with inserts
  }
}

// Every record of ABAT's depth stream (5 rows) until it ends; the client is let go at once, as
// the programs do.
awaitable<std::vector<DepthRecord>> abat_depth_records(std::uint16_t port) {
  auto client = co_await must_connect(port);
  auto receiver = subscribe_depth(client, "ABAT", 5);
  client.reset();
  co_return co_await drain(receiver);
}

// 1101: TWS lost every market-data subscription. Each open stream ends (the consumer shows the
// connection as lost) instead of staying open and frozen.
TEST(IbkrClient, DataLostEndsEveryStream) {
  LogCapture log;
  auto script = [](const wire::ClientMessage& request, int version, std::string& out) {
    if (const auto* req = std::get_if<wire::ReqMktDepth>(&request)) {
      (void)wire::encode(out, wire::MarketDepthL2{req->req_id, 0, "NSDQ", 0, 1, 10.01, 100.7, true}, version);
      (void)wire::encode(out, wire::MarketDepth{req->req_id, 0, 0, 0, 10.02, 300}, version);
    } else if (std::holds_alternative<wire::ReqCurrentTime>(request)) {
      (void)wire::encode(out, wire::CurrentTime{1767364200}, version);
      (void)wire::encode(out,
                         wire::ErrMsg{-1, 1101,
                                      "Connectivity between IB and Trader Workstation has been "
                                      "restored - data lost.",
                                      "", 0},
                         version);
    }
  };
  ScriptedTws tws(200, script);
  IoRunner runner;
  const auto records = runner.run(abat_depth_records(tws.port()));
  ASSERT_EQ(records.size(), 2u);
  const auto& l2 = std::get<book::DepthUpdate>(records[0]);
  EXPECT_EQ(l2.market_maker, "NSDQ");
  EXPECT_EQ(l2.side, book::Side::Bid);
  EXPECT_EQ(l2.size, 100);
  const auto& plain = std::get<book::DepthUpdate>(records[1]);
  EXPECT_EQ(plain.market_maker, "");
  EXPECT_EQ(plain.side, book::Side::Ask);
  EXPECT_EQ(plain.price, 10.02);
  EXPECT_EQ(log.count("TWS notice 1101: "), 1u) << log.text();
  EXPECT_EQ(log.count("Depth error for ABAT: TWS error 1101: Connectivity between IB and Trader "
                      "Workstation has been restored - data lost."),
            1u)
      << log.text();
  EXPECT_EQ(log.count("Market depth stream ended for ABAT"), 1u);
}

// An over-long market maker is cut to 64 bytes, never inside a UTF-8 sequence, on the way into
// the record; shorter ones arrive whole. The stream ends with a 1101.
TEST(IbkrClient, LongMarketMakersAreCutAtACharacter) {
  struct Case {
    std::string sent;
    std::string expected;
  };
  const std::string a62(62, 'a');
  const std::vector<Case> cases{
      {"", ""},
      {"NSDQ", "NSDQ"},
      {a62 + "bb", a62 + "bb"},                   // exactly 64: whole
      {a62 + "bbc", a62 + "bb"},                  // 65 ASCII: the last byte goes
      {a62 + "b\xC3\xA9", a62 + "b"},             // a 2-byte character across the limit
      {a62 + "\xE2\x82\xAC", a62},               // a 3-byte character across the limit
      {a62 + "\xC3\xA9\xC3\xA9", a62 + "\xC3\xA9"},  // one that ends at it is kept
  };
  auto script = [&cases](const wire::ClientMessage& request, int version, std::string& out) {
    if (const auto* req = std::get_if<wire::ReqMktDepth>(&request)) {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        (void)wire::encode(out,
                           wire::MarketDepthL2{req->req_id, static_cast<int>(i % 5), cases[i].sent,
                                               1, 0, 10.25, 7, true},
                           version);
      }
    } else if (std::holds_alternative<wire::ReqCurrentTime>(request)) {
      (void)wire::encode(out, wire::CurrentTime{1767364200}, version);
      (void)wire::encode(out, wire::ErrMsg{-1, 1101, "data lost", "", 0}, version);
    }
  };
  ScriptedTws tws(200, script);
  IoRunner runner;
  const auto records = runner.run(abat_depth_records(tws.port()));
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto* update = std::get_if<book::DepthUpdate>(&records[i]);
    ASSERT_NE(update, nullptr) << i;
    EXPECT_EQ(update->market_maker, cases[i].expected) << i;
    EXPECT_EQ(update->position, static_cast<int>(i % 5));
    EXPECT_EQ(update->operation, book::Operation::Update);
    EXPECT_EQ(update->side, book::Side::Ask);
    EXPECT_EQ(update->price, 10.25);
    EXPECT_EQ(update->size, 7);
  }
}

}  // namespace
}  // namespace varnel::ibkr
