// The streams of a Session: depth rows and trade ticks at their rates; the faults that follow a
// row or a tick are the ConnectionFaults'.

#include "session/streams.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "market/pacing.hpp"
#include "session/replies.hpp"
#include "session/session.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using namespace detail;
using pacing::Clock;
using pacing::due;
using pacing::nominal_ms;
using pacing::when_due;

namespace {

constexpr std::size_t kFloodChunk = 64 * 1024;
constexpr std::int64_t kMaxBatch = 4096;  // rows per wake-up before yielding to other work

bool live(Session& s, const Stream& sub) {
  return !sub.stopped && !s.closing();
}

// Until the stream may queue output: room in the queue, no outage or silence of the connection,
// no hold of its own. False once the stream or the connection has stopped.
awaitable<bool> wait_to_send(Session& s, Stream& sub) {
  for (;;) {
    if (!live(s, sub)) co_return false;
    if (s.out().waiting() >= kHighWater) {
      co_await sub.wake.wait();
      continue;
    }
    const auto held_from = Clock::now();
    if (s.faults().holding()) {
      co_await sub.wake.wait();
    } else if (held_from < sub.hold_until) {
      sub.timer.expires_at(sub.hold_until);
      co_await wait(sub.timer);
    } else {
      co_return true;
    }
    // The stream goes on at its rate after the pause instead of catching up in a burst.
    sub.pace_start += Clock::now() - held_from;
  }
}

awaitable<bool> emit_row(Session& s, DepthSub& sub, std::int64_t nominal) {
  const bool ready = co_await wait_to_send(s, sub);
  if (!ready) co_return false;
  DepthBook& book = *sub.book;
  // From here on nothing waits, so the model and the output stay in step.
  if (const auto bad = s.faults().bad_row(sub)) {
    append_depth_row(s.out().frames(), s.version(), book.req_id, book.smart, *bad);
  } else {
    append_depth_row(s.out().frames(), s.version(), book.req_id, book.smart,
                     book.model.next(nominal));
  }
  s.out().queued();
  ++book.rows_sent;
  co_return s.faults().after_row(sub, nominal);
}

awaitable<void> flood(Session& s, DepthSub& sub) {
  DepthBook& book = *sub.book;
  const int rows = s.plan().flood_rows;
  // Encoded ahead from a copy of the model, which yields the same rows; the real model takes
  // the copy's state once everything is out, or replays what went out if the stream stops early.
  DepthModel ahead = book.model;
  std::vector<std::string> chunks;
  std::vector<int> chunk_rows;
  std::string chunk;
  int in_chunk = 0;
  for (int i = 0; i < rows; ++i) {
    append_depth_row(chunk, s.version(), book.req_id, book.smart, ahead.next(i));
    ++in_chunk;
    if (chunk.size() >= kFloodChunk || i + 1 == rows) {
      chunks.push_back(std::move(chunk));
      chunk_rows.push_back(in_chunk);
      chunk.clear();
      in_chunk = 0;
    }
  }
  spdlog::info("Connection {}: flooding depth {} with {} rows", s.number(), book.req_id, rows);
  int sent = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    // Outages and silence of the connection hold a flood too.
    const bool ready = co_await wait_to_send(s, sub);
    if (!ready) {
      for (int i = 0; i < sent; ++i) book.model.next(i);
      co_return;
    }
    s.out().frames() += chunks[c];
    s.out().queued();
    sent += chunk_rows[c];
    book.rows_sent += chunk_rows[c];
    s.faults().count_flood_rows(chunk_rows[c]);
  }
  book.model = std::move(ahead);
  s.faults().after_flood(sub);
}

awaitable<void> depth_stream(std::shared_ptr<Session> self, std::shared_ptr<DepthSub> sub) {
  Session& s = *self;
  const double rate = s.shared().options.depth_rate;
  if (s.plan().flood_rows > 0) {
    co_await flood(s, *sub);
    co_return;
  }
  if (!s.faults().before_rows(*sub)) co_return;
  // The initial book goes out at once; updates follow at the configured rate.
  std::int64_t updates = 0;
  sub->pace_start = Clock::now();
  while (live(s, *sub)) {
    if (sub->book->model.filling()) {
      const bool go_on = co_await emit_row(s, *sub, nominal_ms(updates, rate));
      if (!go_on) co_return;
      if (updates == 0) sub->pace_start = Clock::now();  // pacing starts after the initial book
      continue;
    }
    if (rate <= 0) {
      co_await sub->wake.wait();  // nothing more to send: until the stream stops
      continue;
    }
    const std::int64_t n = std::min(due(sub->pace_start, rate, updates), kMaxBatch);
    if (n <= 0) {
      sub->timer.expires_at(when_due(sub->pace_start, rate, updates + 1));
      co_await wait(sub->timer);
      continue;
    }
    // A 317 inside the batch starts a rebuild, which goes out at once like the initial book.
    for (std::int64_t i = 0; i < n && !sub->book->model.filling(); ++i) {
      const bool go_on = co_await emit_row(s, *sub, nominal_ms(updates, rate));
      if (!go_on) co_return;
      ++updates;
    }
    co_await asio::post(s.executor(), use_awaitable);
  }
}

awaitable<bool> emit_tick(Session& s, TickSub& sub, std::int64_t nominal) {
  const bool ready = co_await wait_to_send(s, sub);
  if (!ready) co_return false;
  TickLog& log = *sub.log;
  const TradeTick tick = sub.model.next(nominal, unix_ms_now() / 1000);
  append_trade_tick(s.out().frames(), s.version(), log.req_id, sub.tick_type, tick);
  s.out().queued();
  ++log.ticks_sent;
  if (log.ticks.size() < TickLog::kMaxKept) log.ticks.push_back(tick);
  co_return s.faults().after_tick(sub);
}

awaitable<void> tick_stream(std::shared_ptr<Session> self, std::shared_ptr<TickSub> sub) {
  Session& s = *self;
  const double rate = s.shared().options.trade_rate;
  sub->pace_start = Clock::now();
  std::int64_t sent = 0;
  while (live(s, *sub)) {
    if (rate <= 0) {
      co_await sub->wake.wait();  // no ticks at all: until the stream stops
      continue;
    }
    const std::int64_t n = std::min(due(sub->pace_start, rate, sent), kMaxBatch);
    if (n <= 0) {
      sub->timer.expires_at(when_due(sub->pace_start, rate, sent + 1));
      co_await wait(sub->timer);
      continue;
    }
    for (std::int64_t i = 0; i < n; ++i) {
      const bool go_on = co_await emit_tick(s, *sub, nominal_ms(sent, rate));
      if (!go_on) co_return;
      ++sent;
    }
    co_await asio::post(s.executor(), use_awaitable);
  }
}

}  // namespace

void start_depth_stream(std::shared_ptr<Session> session, std::shared_ptr<DepthSub> sub) {
  const auto ex = session->executor();
  asio::co_spawn(ex, depth_stream(std::move(session), std::move(sub)),
                 [](std::exception_ptr e) { log_exception(e, "depth stream"); });
}

void start_tick_stream(std::shared_ptr<Session> session, std::shared_ptr<TickSub> sub) {
  const auto ex = session->executor();
  asio::co_spawn(ex, tick_stream(std::move(session), std::move(sub)),
                 [](std::exception_ptr e) { log_exception(e, "tick stream"); });
}

}  // namespace varnel::sim
