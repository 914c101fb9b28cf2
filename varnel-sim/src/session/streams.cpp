// The streams of a Session: depth rows and trade ticks at their rates, and the faults injected
// into them.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <limits>

#include "session/replies.hpp"
#include "session/session.hpp"
#include "session/detail.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
namespace wire = varnel::ibkr::wire;
using asio::awaitable;
using asio::use_awaitable;
using namespace detail;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFloodChunk = 64 * 1024;
constexpr std::int64_t kMaxBatch = 4096;  // rows per wake-up before yielding to other work

std::int64_t nominal_ms(std::int64_t count, double rate) {
  return rate > 0 ? static_cast<std::int64_t>(static_cast<double>(count) * 1000.0 / rate) : 0;
}

// Rows or ticks due by now at `rate` per second since `start`, less those already sent.
std::int64_t due(Clock::time_point start, double rate, std::int64_t sent) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<std::int64_t>(elapsed * rate) - sent;
}

Clock::time_point when_due(Clock::time_point start, double rate, std::int64_t count) {
  return start + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(count) / rate));
}

// The n-th row at a bad position (--bad-positions): the positions in turn, inserts for one round
// and updates for the next, bids for two rounds and asks for the next two. It carries the quote
// of the side's best row, so only its position is wrong.
RowEvent bad_row(const DepthModel& model, int num_rows, std::int64_t n) {
  const int positions[] = {-1, num_rows, num_rows + 1000, std::numeric_limits<int>::max()};
  RowEvent row;
  row.position = positions[n % 4];
  row.op = (n / 4) % 2 == 0 ? Op::Insert : Op::Update;
  row.side = (n / 8) % 2 == 0 ? Side::Bid : Side::Ask;
  const auto& rows = model.rows(row.side);
  if (!rows.empty()) row.quote = rows.front();
  return row;
}

}  // namespace

// ------------------------------------------------------------------ waiting

awaitable<bool> Session::wait_to_send(Stream& sub) {
  for (;;) {
    if (!live(sub)) co_return false;
    if (out_.size() >= kHighWater) {
      co_await wait(space_);
      continue;
    }
    const auto held_from = Clock::now();
    if (outages_ > 0 || silent_) {
      co_await wait(resumed_);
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

// ------------------------------------------------------------------ outages

void Session::begin_outage(const Outage& o) {
  spdlog::info("Connection {}: {} for {} ms, then {}", connection_number_, o.lost_code,
               faults().pause_ms, o.back_code);
  error(wire::kNoValidId, o.lost_code, o.lost_text);
  ++outages_;
  asio::co_spawn(socket_.get_executor(), outage(shared_from_this(), o),
                 [](std::exception_ptr e) { log_exception(e, "outage"); });
}

awaitable<void> Session::outage(std::shared_ptr<Session> self, Outage o) {
  auto timer = std::make_shared<Timer>(self->socket_.get_executor());
  self->outage_timers_.push_back(timer);
  timer->expires_after(std::chrono::milliseconds(self->faults().pause_ms));
  co_await wait(*timer);
  std::erase(self->outage_timers_, timer);
  if (self->closing_) co_return;
  if (o.back_code == code::kConnectivityRestoredDataLost) {
    spdlog::info("Connection {}: dropping every stream (1101)", self->connection_number_);
    self->drop_streams();
  }
  self->error(wire::kNoValidId, o.back_code, o.back_text);
  --self->outages_;
  self->resumed_.cancel();
}

// ------------------------------------------------------------------ depth

awaitable<void> Session::depth_stream(std::shared_ptr<Session> self,
                                      std::shared_ptr<DepthSub> sub) {
  const FaultPlan& f = self->faults();
  const double rate = self->shared_->options.depth_rate;
  if (f.flood_rows > 0) {
    co_await self->flood(*sub);
    co_return;
  }
  if (f.malformed != MalformedKind::None && f.malformed_after == 0) {
    append_malformed(self->out_, f.malformed, sub->book->req_id);
    self->wake_writer();
    if (f.malformed == MalformedKind::Oversize) {
      self->begin_close("fault: oversize");
      co_return;
    }
  }
  // The initial book goes out at once; updates follow at the configured rate.
  std::int64_t updates = 0;
  sub->pace_start = Clock::now();
  while (self->live(*sub)) {
    if (sub->book->model.filling()) {
      const bool go_on = co_await self->emit_row(*sub, nominal_ms(updates, rate));
      if (!go_on) co_return;
      if (updates == 0) sub->pace_start = Clock::now();  // pacing starts after the initial book
      continue;
    }
    if (rate <= 0) {
      arm_forever(sub->timer);
      co_await wait(sub->timer);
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
      const bool go_on = co_await self->emit_row(*sub, nominal_ms(updates, rate));
      if (!go_on) co_return;
      ++updates;
    }
    co_await asio::post(self->socket_.get_executor(), use_awaitable);
  }
}

awaitable<bool> Session::emit_row(DepthSub& sub, std::int64_t nominal) {
  const bool ready = co_await wait_to_send(sub);
  if (!ready) co_return false;
  DepthBook& book = *sub.book;
  const int bad_every = faults().bad_positions;
  // From here on nothing waits, so the model and the output stay in step.
  const bool filling = book.model.filling();
  if (!filling) ++sub.updates;
  if (!filling && bad_every > 0 && sub.updates % bad_every == 0) {
    const int num_rows = std::max(sub.requested_rows, book.model.num_rows());
    append_depth_row(out_, version_, book.req_id, book.smart,
                     bad_row(book.model, num_rows, sub.bad_rows++));
  } else {
    append_depth_row(out_, version_, book.req_id, book.smart, book.model.next(nominal));
  }
  wake_writer();
  ++book.rows_sent;
  ++rows_on_connection_;
  ++shared_->depth_rows;
  co_return after_row(sub, nominal);
}

bool Session::after_row(DepthSub& sub, std::int64_t nominal) {
  DepthBook& book = *sub.book;
  const FaultPlan& f = faults();
  if (f.go_silent_after > 0 && rows_on_connection_ == f.go_silent_after) {
    spdlog::info("Connection {}: silent after {} depth rows (--go-silent-after)",
                 connection_number_, rows_on_connection_);
    silent_ = true;
    space_.cancel();  // the request reader may wait for room it no longer needs
    return true;      // the stream waits for good in wait_to_send
  }
  if (f.notice_2152 && book.rows_sent == 2) {
    error(book.req_id, code::kDepthPermissions, depth_permissions_text());
  }
  if (f.malformed != MalformedKind::None && book.rows_sent == f.malformed_after) {
    spdlog::info("Connection {}: malformed frame ({}) in depth {}", connection_number_,
                 to_string(f.malformed), book.req_id);
    append_malformed(out_, f.malformed, book.req_id);
    if (f.malformed == MalformedKind::Oversize) {
      begin_close("fault: oversize frame");
      return false;
    }
  }
  if (f.reset_after > 0 && book.rows_sent == f.reset_after) {
    spdlog::info("Connection {}: 317 reset of depth {}", connection_number_, book.req_id);
    error(book.req_id, code::kDepthReset, text::kDepthReset);
    book.model.reset(nominal);
    ++book.resets;
  }
  const bool counted = f.end_depth_count == FaultPlan::kUnlimited ||
                       sub.ordinal <= static_cast<std::int64_t>(f.end_depth_count);
  if (f.end_depth_after > 0 && book.rows_sent >= f.end_depth_after && counted) {
    spdlog::info("Connection {}: ending depth {} with 316 after {} rows", connection_number_,
                 book.req_id, book.rows_sent);
    error(book.req_id, code::kDepthHalted, text::kDepthHalted);
    end_depth(sub, StreamState::Ended);
    return false;
  }
  return after_connection_rows() && live(sub);
}

// The faults counted in depth rows of the connection or of the run.
bool Session::after_connection_rows() {
  const FaultPlan& f = faults();
  if (f.drop_after > 0 && rows_on_connection_ >= f.drop_after) {
    spdlog::info("Connection {}: dropping the connection after {} depth rows", connection_number_,
                 rows_on_connection_);
    begin_close("fault: drop after rows");
    return false;
  }
  if (f.connectivity_lost_after > 0 && !lost_once_ &&
      rows_on_connection_ >= f.connectivity_lost_after) {
    lost_once_ = true;
    const bool kept = f.connectivity_back == code::kConnectivityRestored;
    begin_outage({code::kConnectivityLost, text::kConnectivityLost,
                  kept ? code::kConnectivityRestored : code::kConnectivityRestoredDataLost,
                  kept ? text::kConnectivityRestored : text::kConnectivityRestoredDataLost});
  }
  if (f.farm_broken_after > 0 && !farm_once_ && rows_on_connection_ >= f.farm_broken_after) {
    farm_once_ = true;
    begin_outage({code::kMarketDataFarmBroken, text::kMarketDataFarmBroken, code::kMarketDataFarmOk,
                  text::kMarketDataFarmOk});
  }
  run_notices();
  if (f.restart_after > 0 && !shared_->restarted && shared_->depth_rows >= f.restart_after) {
    restart_server(shared_);
    return false;
  }
  return true;
}

// ------------------------------------------------------------------ scripted notices

void Session::run_notices() {
  const auto& steps = faults().notices;  // in firing order
  while (!closing_ && notices_done_ < steps.size() &&
         steps[notices_done_].rows <= rows_on_connection_) {
    send_notice(steps[notices_done_++]);
  }
}

void Session::send_notice(const NoticeStep& step) {
  const NoticeTarget target = notice_target(step.code);
  const int id = notice_id(target);
  spdlog::info("Connection {}: notice {} with id {} after {} depth rows (--notice)",
               connection_number_, step.code, id, rows_on_connection_);
  for (int i = 0; i < faults().notice_repeat; ++i) {
    append_raw_error(out_, version_, id, step.code, step.text);
  }
  wake_writer();
  switch (notice_effect(step.code)) {
    case NoticeEffect::Message:
      return;
    case NoticeEffect::DropsStreams:
      return drop_streams();
    case NoticeEffect::EndsStream:
      // Held here: ending a stream drops the map's reference to it. The id may be one of an
      // ended stream, and then names nothing (a stream of the other kind may have it now).
      if (const auto depth = depth_.find(id);
          target == NoticeTarget::LatestDepth && depth != depth_.end()) {
        const auto sub = depth->second;
        end_depth(*sub, StreamState::Ended);
      } else if (const auto ticks = ticks_.find(id);
                 target == NoticeTarget::LatestTicks && ticks != ticks_.end()) {
        const auto sub = ticks->second;
        end_ticks(*sub, StreamState::Ended);
      }
      return;
  }
}

int Session::notice_id(NoticeTarget target) const {
  if (target == NoticeTarget::LatestDepth && !record_->depth.empty()) {
    return record_->depth.back()->req_id;
  }
  if (target == NoticeTarget::LatestTicks) {
    for (auto it = record_->ticks.rbegin(); it != record_->ticks.rend(); ++it) {
      if (!(*it)->paced) return (*it)->req_id;
    }
  }
  return wire::kNoValidId;
}

// ------------------------------------------------------------------ flood

awaitable<void> Session::flood(DepthSub& sub) {
  DepthBook& book = *sub.book;
  const int rows = faults().flood_rows;
  // Encoded ahead from a copy of the model, which yields the same rows; the real model takes
  // the copy's state once everything is out, or replays what went out if the stream stops early.
  DepthModel ahead = book.model;
  std::vector<std::string> chunks;
  std::vector<int> chunk_rows;
  std::string chunk;
  int in_chunk = 0;
  for (int i = 0; i < rows; ++i) {
    append_depth_row(chunk, version_, book.req_id, book.smart, ahead.next(i));
    ++in_chunk;
    if (chunk.size() >= kFloodChunk || i + 1 == rows) {
      chunks.push_back(std::move(chunk));
      chunk_rows.push_back(in_chunk);
      chunk.clear();
      in_chunk = 0;
    }
  }
  spdlog::info("Connection {}: flooding depth {} with {} rows", connection_number_, book.req_id,
               rows);
  int sent = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    // Outages and silence of the connection hold a flood too.
    const bool ready = co_await wait_to_send(sub);
    if (!ready) {
      for (int i = 0; i < sent; ++i) book.model.next(i);
      co_return;
    }
    out_ += chunks[c];
    wake_writer();
    sent += chunk_rows[c];
    book.rows_sent += chunk_rows[c];
    rows_on_connection_ += chunk_rows[c];
  }
  book.model = std::move(ahead);
  // Past the counted streams the flood's stream stays open and quiet, so a client that asks
  // again after a 316 does not get a flood for ever.
  const FaultPlan& f = faults();
  if (f.end_depth_count != FaultPlan::kUnlimited &&
      sub.ordinal > static_cast<std::int64_t>(f.end_depth_count)) {
    co_return;
  }
  error(book.req_id, code::kDepthHalted, text::kDepthHalted);
  end_depth(sub, StreamState::Ended);
}

// ------------------------------------------------------------------ ticks

awaitable<void> Session::tick_stream(std::shared_ptr<Session> self, std::shared_ptr<TickSub> sub) {
  const double rate = self->shared_->options.trade_rate;
  sub->pace_start = Clock::now();
  std::int64_t sent = 0;
  while (self->live(*sub)) {
    if (rate <= 0) {
      arm_forever(sub->timer);
      co_await wait(sub->timer);
      continue;
    }
    const std::int64_t n = std::min(due(sub->pace_start, rate, sent), kMaxBatch);
    if (n <= 0) {
      sub->timer.expires_at(when_due(sub->pace_start, rate, sent + 1));
      co_await wait(sub->timer);
      continue;
    }
    for (std::int64_t i = 0; i < n; ++i) {
      const bool go_on = co_await self->emit_tick(*sub, nominal_ms(sent, rate));
      if (!go_on) co_return;
      ++sent;
    }
    co_await asio::post(self->socket_.get_executor(), use_awaitable);
  }
}

awaitable<bool> Session::emit_tick(TickSub& sub, std::int64_t nominal) {
  const bool ready = co_await wait_to_send(sub);
  if (!ready) co_return false;
  TickLog& log = *sub.log;
  const TradeTick tick = sub.model.next(nominal, unix_ms_now() / 1000);
  append_trade_tick(out_, version_, log.req_id, sub.tick_type, tick);
  wake_writer();
  ++log.ticks_sent;
  if (log.ticks.size() < TickLog::kMaxKept) log.ticks.push_back(tick);
  const FaultPlan& f = faults();
  if (f.end_trades_after > 0 && log.ticks_sent >= f.end_trades_after) {
    spdlog::info("Connection {}: ending tick-by-tick {} with 10197 after {} ticks",
                 connection_number_, log.req_id, log.ticks_sent);
    error(log.req_id, code::kCompetingSession, text::kCompetingSession);
    end_ticks(sub, StreamState::Ended);
    co_return false;
  }
  if (f.competing_session_after > 0 && !sub.competed &&
      log.ticks_sent >= f.competing_session_after) {
    spdlog::info("Connection {}: 10197 pause of tick-by-tick {} after {} ticks", connection_number_,
                 log.req_id, log.ticks_sent);
    sub.competed = true;
    error(log.req_id, code::kCompetingSession, text::kCompetingSession);
    sub.hold_until = Clock::now() + std::chrono::milliseconds(f.pause_ms);
  }
  co_return true;
}

}  // namespace varnel::sim
