// The client itself: connection lifetime, and a start cancelled at any moment.
#include "varnel/ibkr/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <thread>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "sim_process.hpp"
#include "stream_helpers.hpp"

namespace varnel::ibkr {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using test_support::SimProcess;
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
      SCOPED_TRACE(testing::Message()
                   << "cancel after " << delay.count() << " us, round " << round);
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

}  // namespace
}  // namespace varnel::ibkr
