// varnel-tap SYMBOL [--host H] [--port P] [--client-id N] [--ibkr-rows N]
// Runs a feed session (connects like the desktop program, recovers by itself once live) and writes
// the company line, every depth record, every trade and every change of the feed's health to
// standard output as JSON lines, until the session ends or SIGINT/SIGTERM arrives.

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
#include <optional>
#include <type_traits>
#include <variant>
#include <thread>

#include "json_lines.hpp"
#include "options.hpp"
#include "varnel/feed/session.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using varnel::feed::SessionRecord;
using varnel::ibkr::RecordReceiver;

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
    varnel::feed::SessionOptions session;
    session.args = options_.args;
    session.symbol = options_.symbol;
    session.connect.connect_timeout = options_.connect_timeout;
    session.connect.handshake_timeout = options_.handshake_timeout;
    session.details_timeout = options_.details_timeout;
    auto records = varnel::feed::start_session(co_await asio::this_coro::executor, std::move(session));

    std::string out;
    std::vector<SessionRecord> batch;
    bool was_live = false;
    std::optional<std::string> stopped;  // why the session ended, once it has
    while (!stop_ && !records.finished()) {
      co_await wait_for(records);
      const auto received = varnel::tap::now_us();
      batch.clear();
      records.try_receive_all(batch);
      for (const auto& record : batch) {
        std::visit(
            [&](const auto& r) {
              using R = std::decay_t<decltype(r)>;
              if constexpr (std::is_same_v<R, varnel::book::DepthUpdate>) {
                varnel::tap::append_depth(out, r, received);
              } else if constexpr (std::is_same_v<R, varnel::feed::DepthReset>) {
                varnel::tap::append_depth(out, r, received);
              } else if constexpr (std::is_same_v<R, varnel::feed::TradeUpdate>) {
                varnel::tap::append_trade(out, r, received);
              } else if constexpr (std::is_same_v<R, varnel::feed::CompanyInfo>) {
                varnel::tap::append_company(out, options_.symbol, r, received);
              } else if constexpr (std::is_same_v<R, varnel::feed::Health>) {
                varnel::tap::append_health(out, r, received);
                was_live = was_live || r.state == varnel::feed::HealthState::Live;
                if (r.state == varnel::feed::HealthState::Stopped) stopped = r.reason;
              } else if constexpr (std::is_same_v<R, varnel::feed::StreamEnd>) {
                const bool depth = r.stream == varnel::feed::StreamEnd::Stream::Depth;
                varnel::tap::append_end(out, depth ? "depth" : "trades", received);
              }
            },
            record);
      }
      if (out.size() >= kWriteBlock || records.size() == 0) write_out(out);
    }
    write_out(out);
    // A first connection that failed is the one failure of the whole run.
    if (!stop_ && !was_live && stopped) {
      spdlog::error("IBKR connect failed: {}", *stopped);
      co_return 1;
    }
    co_return 0;  // the records go here: the session stops, cancels and closes the connection
  }

  // Until the records have something (or have ended), or a stop is asked for.
  awaitable<void> wait_for(RecordReceiver<SessionRecord>& records) {
    if (stop_) co_return;
    wake_.expires_at(asio::steady_timer::time_point::max());
    namespace ex = asio::experimental;
    const auto here = co_await asio::this_coro::executor;
    co_await ex::make_parallel_group(records.async_wait(asio::bind_executor(here, asio::deferred)),
                                     wake_.async_wait(asio::bind_executor(here, asio::deferred)))
        .async_wait(ex::wait_for_one(), use_awaitable);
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
