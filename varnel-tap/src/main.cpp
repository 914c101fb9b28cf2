// varnel-tap SYMBOL [--host H] [--port P] [--client-id N] [--ibkr-rows N] [--record FILE]
// Runs a feed session (connects like the desktop program, recovers by itself once live) and writes
// the company line, every depth record, every trade and every change of the feed's health as JSON
// lines, until the session ends or SIGINT/SIGTERM arrives: to standard output, or with --record to
// a recording (its header line first) in FILE or on standard output ("-").

#include <fmt/format.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "options.hpp"
#include "varnel/book/aggressor.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/feed/session.hpp"
#include "varnel/logging/log_text.hpp"
#include "varnel/recording/lines.hpp"
#include "varnel/recording/sink.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using varnel::async::RecordReceiver;
using varnel::feed::SessionRecord;
using varnel::recording::Sink;

// Lines leave in large blocks while records keep coming; once nothing waits they are flushed,
// so a quiet stream still appears line by line.
constexpr std::size_t kWriteBlock = 256 * 1024;

// A trade gets its side from the book as it stands, the records before it applied and none after
// it; a row or a reset goes into the book for the trades that follow.
void side_by_book(varnel::book::Ordelle& book, SessionRecord& record) {
  if (auto* trade = std::get_if<varnel::feed::TradeUpdate>(&record)) {
    trade->side = varnel::book::classify_aggressor(book, trade->price);
  } else if (const auto* row = std::get_if<varnel::book::DepthUpdate>(&record)) {
    book.apply_update(*row);
  } else if (std::holds_alternative<varnel::feed::DepthReset>(record)) {
    book.clear();
  }
}

// Runs on one strand together with the signal handler, which only sets `stop` and wakes it.
// The one writer of `sink`.
class Tap {
 public:
  Tap(asio::any_io_executor strand, varnel::tap::TapOptions options, std::unique_ptr<Sink> sink)
      : options_(std::move(options)), sink_(std::move(sink)), signals_(strand, SIGINT, SIGTERM) {}

  awaitable<int> run() {
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;
      spdlog::info("Stopping on a signal");
      stop_ = true;
      wake_.emit(asio::cancellation_type::terminal);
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
    std::string out;
    // A recording says what it holds; the bare output stays as its consumers know it.
    if (options_.record) {
      varnel::recording::append_header(
          out, options_.symbol, varnel::recording::now_us(),
          fmt::format("varnel-tap {}:{}", options_.args.host, options_.args.port));
    }
    auto records =
        varnel::feed::start_session(co_await asio::this_coro::executor, std::move(session));

    std::vector<SessionRecord> batch;
    // Kept from the same records as the window keeps its own, for each trade's side.
    varnel::book::Ordelle book(options_.symbol);
    bool was_live = false;
    std::optional<std::string> stopped;  // why the session ended, once it has
    // Appends what has arrived, without waiting.
    const auto take_arrived = [&] {
      const auto received = varnel::recording::now_us();
      batch.clear();
      records.try_receive_all(batch);
      for (auto& record : batch) {
        side_by_book(book, record);
        varnel::recording::append_record(out, record, options_.symbol, received);
        if (const auto* health = std::get_if<varnel::feed::Health>(&record)) {
          was_live = was_live || health->state == varnel::feed::HealthState::Live;
          if (health->state == varnel::feed::HealthState::Stopped) stopped = health->reason;
        }
      }
    };
    bool written = true;
    while (written && !stop_ && !records.finished()) {
      co_await wait_for(records);
      take_arrived();
      const bool caught_up = records.size() == 0;
      if (out.size() >= kWriteBlock || caught_up) written = write_out(out, caught_up);
    }
    // Asked to stop: what had already arrived is kept, and the last line says that the session
    // is over, as when it ends by itself.
    if (written && stop_) {
      take_arrived();
      if (!stopped) {
        varnel::feed::Health last;
        last.state = varnel::feed::HealthState::Stopped;
        last.reason = "stopped on request";
        last.since = std::chrono::system_clock::now();
        // Both streams end with the session, as in the session's own last line.
        last.depth.state = varnel::feed::HealthState::Stopped;
        last.depth.reason = last.reason;
        last.trades = last.depth;
        varnel::recording::append_record(out, last, options_.symbol, varnel::recording::now_us());
      }
    }
    // Returning lets go of the records: the session stops, cancels and closes the connection.
    // A recording that failed ends the run, since nothing else is left to do.
    written = written && write_out(out, true) && sink_->close();
    if (!written) {
      spdlog::error("Recording failed: {}",
                    sink_->failure().value_or("cannot write " + sink_->path()));
      co_return 1;
    }
    // A first connection that failed is the one failure of the whole run.
    if (!stop_ && !was_live && stopped) {
      spdlog::error("IBKR connect failed: {}", *stopped);
      co_return 1;
    }
    co_return 0;
  }

  // False once the sink has failed; the lines are dropped either way.
  bool write_out(std::string& lines, bool flush) {
    const bool ok = (lines.empty() || sink_->write(lines)) && (!flush || sink_->flush());
    lines.clear();
    return ok;
  }

  // Until the records have something (or have ended), or a stop is asked for.
  awaitable<void> wait_for(RecordReceiver<SessionRecord>& records) {
    if (stop_) co_return;
    co_await records.async_wait(
        asio::bind_cancellation_slot(wake_.slot(), asio::as_tuple(use_awaitable)));
  }

  varnel::tap::TapOptions options_;
  std::unique_ptr<Sink> sink_;
  asio::signal_set signals_;
  asio::cancellation_signal wake_;  // the stop's wake-up: ends the wait for records
  bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  auto parsed = varnel::tap::parse_options(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exit_code;

  // Opened before connecting: a recording that cannot even start is not worth a session. One
  // write path for all three: the file, the recording on standard output, the bare lines.
  std::unique_ptr<Sink> out;
  try {
    out = Sink::open(parsed.options->record.value_or("-"));
  } catch (const std::exception& e) {
    std::cerr << "varnel-tap: " << e.what() << '\n' << std::flush;
    return 1;
  }

  // Standard output carries the records only; the log goes to standard error, with what TWS
  // sent made harmless to the terminal it shows on.
  auto sink = varnel::ibkr::escaping_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("varnel-tap", sink));
  spdlog::register_logger(std::make_shared<spdlog::logger>("varnel::ibkr", sink));

  // One thread, said to the context too (1: what this thread posts skips the shared queue and
  // wakes nobody): the writer of the lines, the session and its clients' reader share this strand
  // (the session's is made inside it) and take turns, so a second thread only added wake-ups.
  asio::io_context io(1);
  const asio::any_io_executor strand = asio::make_strand(io);
  Tap tap(strand, std::move(*parsed.options), std::move(out));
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
  io.run();
  return status;
}
