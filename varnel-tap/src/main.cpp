// varnel-tap SYMBOL [--host H] [--port P] [--client-id N] [--ibkr-rows N]
// Connects like the desktop program, then writes the company line, every depth record and every
// trade to standard output as JSON lines until both streams end or SIGINT/SIGTERM arrives.

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "json_lines.hpp"
#include "options.hpp"
#include "varnel/feed/company_info.hpp"
#include "varnel/feed/connect.hpp"
#include "varnel/feed/depth_subscription.hpp"
#include "varnel/feed/trade_subscription.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using varnel::feed::DepthRecord;
using varnel::ibkr::RecordReceiver;
using varnel::feed::TradeUpdate;

// Lines leave in large blocks while records keep coming; once nothing waits they are flushed,
// so a quiet stream still appears line by line.
constexpr std::size_t kWriteBlock = 256 * 1024;

void write_out(std::string& buffer) {
  if (buffer.empty()) return;
  std::fwrite(buffer.data(), 1, buffer.size(), stdout);
  std::fflush(stdout);
  buffer.clear();
}

// Runs on one strand together with the signal handler, which only sets `stop` and wakes it.
class Tap {
 public:
  Tap(asio::any_io_executor strand, varnel::tap::TapOptions options)
      : options_(std::move(options)), signals_(strand, SIGINT, SIGTERM), wake_(strand) {}

  awaitable<int> run() {
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;
      spdlog::info("Stopping on a signal");
      stop_ = true;
      wake_.cancel();
    });
    const int status = co_await record();
    signals_.cancel();
    co_return status;
  }

 private:
  awaitable<int> record() {
    auto client = co_await varnel::feed::connect(options_.args);
    if (!client) {
      spdlog::error("IBKR connect failed: {}", client.error().message());
      co_return 1;
    }
    std::string out;
    if (auto info = co_await varnel::feed::fetch_company_info(*client, options_.symbol)) {
      varnel::tap::append_company(out, options_.symbol, *info, varnel::tap::now_us());
      write_out(out);
    }
    const std::int32_t rows = options_.args.ibkr_rows;
    auto depth = varnel::feed::subscribe_depth(*client, options_.symbol, rows);
    auto trades = varnel::feed::subscribe_trades(*client, options_.symbol);
    client->reset();  // the stream tasks hold the connection from here on

    std::vector<DepthRecord> depth_records;
    std::vector<TradeUpdate> trade_records;
    bool depth_open = true, trades_open = true;
    while (!stop_ && (depth_open || trades_open)) {
      co_await wait_for(depth_open ? &depth : nullptr, trades_open ? &trades : nullptr);
      const auto received = varnel::tap::now_us();
      depth_records.clear();
      trade_records.clear();
      depth.try_receive_all(depth_records);
      trades.try_receive_all(trade_records);
      for (const auto& r : depth_records) varnel::tap::append_depth(out, r, received);
      for (const auto& t : trade_records) varnel::tap::append_trade(out, t, received);
      if (depth_open && depth.finished()) {
        depth_open = false;
        varnel::tap::append_end(out, "depth", received);
      }
      if (trades_open && trades.finished()) {
        trades_open = false;
        varnel::tap::append_end(out, "trades", received);
      }
      if (out.size() >= kWriteBlock || (depth.size() == 0 && trades.size() == 0)) write_out(out);
    }
    write_out(out);
    co_return 0;  // the receivers go here: the stream tasks cancel and release the connection
  }

  // Until one of the open queues has something (or has ended), or a stop is asked for.
  awaitable<void> wait_for(RecordReceiver<DepthRecord>* depth,
                           RecordReceiver<TradeUpdate>* trades) {
    if (stop_) co_return;
    wake_.expires_at(asio::steady_timer::time_point::max());
    namespace ex = asio::experimental;
    const auto here = co_await asio::this_coro::executor;
    if (depth && trades) {
      co_await ex::make_parallel_group(depth->async_wait(asio::bind_executor(here, asio::deferred)),
                                       trades->async_wait(asio::bind_executor(here, asio::deferred)),
                                       wake_.async_wait(asio::bind_executor(here, asio::deferred)))
          .async_wait(ex::wait_for_one(), use_awaitable);
    } else if (depth) {
      co_await ex::make_parallel_group(depth->async_wait(asio::bind_executor(here, asio::deferred)),
                                       wake_.async_wait(asio::bind_executor(here, asio::deferred)))
          .async_wait(ex::wait_for_one(), use_awaitable);
    } else if (trades) {
      co_await ex::make_parallel_group(trades->async_wait(asio::bind_executor(here, asio::deferred)),
                                       wake_.async_wait(asio::bind_executor(here, asio::deferred)))
          .async_wait(ex::wait_for_one(), use_awaitable);
    }
  }

  varnel::tap::TapOptions options_;
  asio::signal_set signals_;
  asio::steady_timer wake_;  // never expires: cancel() is the stop's wake-up
  bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  auto parsed = varnel::tap::parse_options(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exit_code;

  // Standard output carries the records only; the log goes to standard error.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("varnel-tap", sink));
  spdlog::register_logger(std::make_shared<spdlog::logger>("varnel::ibkr", sink));

  asio::io_context io;
  const asio::any_io_executor strand = asio::make_strand(io);
  Tap tap(strand, std::move(*parsed.options));
  int status = 1;
  asio::co_spawn(strand, tap.run(), [&status](std::exception_ptr e, int s) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& failure) {
        spdlog::error("varnel-tap failed: {}", failure.what());
      }
      return;
    }
    status = s;
  });
  // The client's reader and the writer of the lines work side by side.
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  return status;
}
