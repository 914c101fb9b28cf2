/*
 * Applies the configured faults of one connection to its depth and tick streams. A depth stream
 * passes the checks made before its first row, may have an update swapped for a badly placed one,
 * and reports each queued row, which raises the counters and fires whatever is due: stream faults
 * first, then those of the connection and the run. Ticks take a shorter path with counts of their
 * own. Outages run as coroutines beside the streams and hold them through a shared counter. A
 * false result from the row and tick steps tells the caller to stop that stream.
 */
#include "faults/connection_faults.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <exception>
#include <limits>

#include "server/server_shared.hpp"
#include "session/replies.hpp"
#include "session/session.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
namespace wire = varnel::ibkr::wire;
using asio::awaitable;
using namespace detail;
using Clock = std::chrono::steady_clock;

namespace {

// The n-th row at a bad position (--bad-positions): the positions in turn, inserts for one round
// and updates for the next, bids for two rounds and asks for the next two. It carries the quote
// of the side's best row, so only its position is wrong.
RowEvent bad_position_row(const DepthModel& model, int num_rows, std::int64_t n) {
  // With num_rows 10 the positions are -1, 10, 1010 and the largest int. Row n = 5 is then an
  // update of the bids at 10, n = 10 an insert into the asks at 1010, and the pattern repeats
  // after 16 rows.
  const int positions[] = {-1, num_rows, num_rows + 1000, std::numeric_limits<int>::max()};
  RowEvent row;
  row.position = positions[n % 4];
  row.op = (n / 4) % 2 == 0 ? Op::Insert : Op::Update;
  row.side = (n / 8) % 2 == 0 ? Side::Bid : Side::Ask;
  const auto& rows = model.rows(row.side);
  // On an empty side the row keeps its default quote.
  if (!rows.empty()) row.quote = rows.front();
  return row;
}

}  // namespace

// ------------------------------------------------------------------ depth rows

bool ConnectionFaults::halted_at_once(DepthSub& sub) {
  // With a limit of 2, the streams with ordinals 1 and 2 are halted and ordinal 3 goes on.
  if (sub.ordinal > session_.plan().halt_depth_first) return false;
  spdlog::info("Connection {}: depth {} halted at once (--halt-depth-first)", session_.number(),
               sub.book->req_id);
  session_.error(sub.book->req_id, code::kDepthHalted, text::kDepthHalted);
  session_.streams().end_depth(sub, StreamState::Ended);
  return true;
}

bool ConnectionFaults::before_rows(DepthSub& sub) {
  const FaultPlan& f = session_.plan();
  // after_row() runs once a row is queued, so a threshold of 0 is handled here, ahead of the first
  // row.
  if (f.malformed == MalformedKind::None || f.malformed_after != 0) return true;
  append_malformed(session_.out().frames(), f.malformed, sub.book->req_id);
  session_.out().queued();
  if (f.malformed == MalformedKind::Oversize) {
    session_.begin_close("fault: oversize");
    return false;
  }
  return true;
}

std::optional<RowEvent> ConnectionFaults::bad_row(DepthSub& sub) {
  const DepthBook& book = *sub.book;
  // Rows of the initial fill are neither counted nor replaced, so the book is complete before bad
  // rows start.
  if (book.model.filling()) return std::nullopt;
  ++sub.updates;
  // With a setting of 3, updates 3, 6 and 9 are replaced. `bad_rows` counts only the replacements,
  // so the pattern of bad_position_row() advances without gaps.
  const int every = session_.plan().bad_positions;
  if (every <= 0 || sub.updates % every != 0) return std::nullopt;
  // The larger of the two counts is taken, so that the position lies beyond both what the client
  // asked for and what the model holds.
  const int num_rows = std::max(sub.requested_rows, book.model.num_rows());
  return bad_position_row(book.model, num_rows, sub.bad_rows++);
}

bool ConnectionFaults::after_row(DepthSub& sub, std::int64_t nominal) {
  ++rows_on_connection_;
  ++session_.shared().depth_rows;
  DepthBook& book = *sub.book;
  const FaultPlan& f = session_.plan();
  const int n = session_.number();
  // Silence comes first and returns at once, so no other fault due at this same row is sent.
  if (f.go_silent_after > 0 && rows_on_connection_ == f.go_silent_after) {
    spdlog::info("Connection {}: silent after {} depth rows (--go-silent-after)", n,
                 rows_on_connection_);
    silent_ = true;
    session_.wake_waiters();  // the request reader may wait for room it no longer needs
    return true;              // the stream waits for good until the connection ends
  }
  if (f.notice_2152 && book.rows_sent == 2) {
    session_.error(book.req_id, code::kDepthPermissions, depth_permissions_text(f.venues));
  }
  // Equality ties the frame to one row count; with >= it would go out again after each later row.
  if (f.malformed != MalformedKind::None && book.rows_sent == f.malformed_after) {
    spdlog::info("Connection {}: malformed frame ({}) in depth {}", n, to_string(f.malformed),
                 book.req_id);
    append_malformed(session_.out().frames(), f.malformed, book.req_id);
    if (f.malformed == MalformedKind::Oversize) {
      session_.begin_close("fault: oversize frame");
      return false;
    }
  }
  if (f.reset_after > 0 && book.rows_sent == f.reset_after) {
    spdlog::info("Connection {}: 317 reset of depth {}", n, book.req_id);
    // The 317 is queued before the model is reset, so the client hears of the reset ahead of the
    // rebuilt rows. The stream itself stays open.
    session_.error(book.req_id, code::kDepthReset, text::kDepthReset);
    book.model.reset(nominal);
    ++book.resets;
  }
  // With an end_depth_count of 2, ordinals 1 and 2 are ended and ordinal 3 keeps running;
  // kUnlimited ends each stream that reaches the row count.
  const bool counted = f.end_depth_count == FaultPlan::kUnlimited ||
                       sub.ordinal <= static_cast<std::int64_t>(f.end_depth_count);
  if (f.end_depth_after > 0 && book.rows_sent >= f.end_depth_after && counted) {
    spdlog::info("Connection {}: ending depth {} with 316 after {} rows", n, book.req_id,
                 book.rows_sent);
    session_.error(book.req_id, code::kDepthHalted, text::kDepthHalted);
    session_.streams().end_depth(sub, StreamState::Ended);
    return false;
  }
  // The connection's faults must run before the two flags are read, because a notice sent there
  // can end this very stream.
  return after_connection_rows() && !sub.stopped && !session_.closing();
}

// The faults counted in depth rows of the connection or of the run.
bool ConnectionFaults::after_connection_rows() {
  const FaultPlan& f = session_.plan();
  ServerShared& shared = session_.shared();
  // A drop is checked before the other faults here, so nothing further is started on a connection
  // that is about to close.
  if (f.drop_after > 0 && rows_on_connection_ >= f.drop_after) {
    spdlog::info("Connection {}: dropping the connection after {} depth rows", session_.number(),
                 rows_on_connection_);
    session_.begin_close("fault: drop after rows");
    return false;
  }
  // count_flood_rows() can carry the count past the threshold in one jump, so the test is >= and
  // `lost_once_` keeps it to one outage per connection.
  if (f.connectivity_lost_after > 0 && !lost_once_ &&
      rows_on_connection_ >= f.connectivity_lost_after) {
    lost_once_ = true;
    // Any setting other than the restored code selects the data-lost ending, on which outage()
    // drops the streams.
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
  // The total spans the run's connections, and `restarted` keeps the others from starting a second
  // restart once it is set.
  if (f.restart_after > 0 && !shared.restarted && shared.depth_rows >= f.restart_after) {
    restart_server(shared.shared_from_this());
    return false;
  }
  return true;
}

void ConnectionFaults::after_flood(DepthSub& sub) {
  // Past the counted streams the flood's stream stays open and quiet, so a client that asks
  // again after a 316 does not get a flood for ever.
  const FaultPlan& f = session_.plan();
  if (f.end_depth_count != FaultPlan::kUnlimited &&
      sub.ordinal > static_cast<std::int64_t>(f.end_depth_count)) {
    return;
  }
  session_.error(sub.book->req_id, code::kDepthHalted, text::kDepthHalted);
  session_.streams().end_depth(sub, StreamState::Ended);
}

// ------------------------------------------------------------------ ticks

bool ConnectionFaults::after_tick(TickSub& sub) {
  TickLog& log = *sub.log;
  const FaultPlan& f = session_.plan();
  // Ending is checked before pausing, so when both are due at the same tick the stream ends.
  if (f.end_trades_after > 0 && log.ticks_sent >= f.end_trades_after) {
    spdlog::info("Connection {}: ending tick-by-tick {} with 10197 after {} ticks",
                 session_.number(), log.req_id, log.ticks_sent);
    session_.error(log.req_id, code::kCompetingSession, text::kCompetingSession);
    session_.streams().end_ticks(sub, StreamState::Ended);
    return false;
  }
  if (f.competing_session_after > 0 && !sub.competed &&
      log.ticks_sent >= f.competing_session_after) {
    spdlog::info("Connection {}: 10197 pause of tick-by-tick {} after {} ticks", session_.number(),
                 log.req_id, log.ticks_sent);
    // The pause uses the same 10197 as the ending above, but the stream stays open, and `competed`
    // limits it to one pause per stream.
    sub.competed = true;
    session_.error(log.req_id, code::kCompetingSession, text::kCompetingSession);
    sub.hold_until = Clock::now() + std::chrono::milliseconds(f.pause_ms);
  }
  return true;
}

bool ConnectionFaults::tape_paced(const wire::ReqTickByTickData& req) {
  const double pacing = session_.plan().tape_pacing_s;
  if (pacing <= 0) return false;
  ServerShared& shared = session_.shared();
  const auto now = Clock::now();
  // Measured from the last served request: an ignored one does not restart the wait.
  const auto [last, first] = shared.tape_served.try_emplace(req.contract.symbol, now);
  const double since = std::chrono::duration<double>(now - last->second).count();
  if (first || since >= pacing) {
    last->second = now;
    return false;
  }
  spdlog::info(
      "Connection {}: tick-by-tick {} for {} ignored (paced: {:.3f} s after the previous "
      "request)",
      session_.number(), req.req_id, req.contract.symbol, since);
  auto log = std::make_shared<TickLog>();
  log->req_id = req.req_id;
  log->symbol = req.contract.symbol;
  log->tick_type = req.tick_type;
  // The mark lets notice_id() pass over this request, which never became a running stream.
  log->paced = true;
  // The record takes its copy of the pointer before the next line moves it away.
  session_.record().ticks.push_back(log);
  session_.streams().paced_ticks[req.req_id] = std::move(log);
  shared.dump_soon();
  return true;
}

// ------------------------------------------------------------------ outages

void ConnectionFaults::begin_outage(const Outage& o) {
  spdlog::info("Connection {}: {} for {} ms, then {}", session_.number(), o.lost_code,
               session_.plan().pause_ms, o.back_code);
  session_.error(wire::kNoValidId, o.lost_code, o.lost_text);
  // Raised before the coroutine is spawned, so holding() is true as soon as this returns.
  ++outages_;
  // The shared pointer keeps the session alive through the pause. The plain reference to this
  // object relies on it living as long as the session.
  asio::co_spawn(session_.executor(), outage(session_.shared_from_this(), *this, o),
                 [](std::exception_ptr e) { log_exception(e, "outage"); });
}

// The outage is taken by value because the caller's is a temporary that is gone by the time the
// coroutine resumes. Its texts are views and must outlive the pause.
awaitable<void> ConnectionFaults::outage(std::shared_ptr<Session> hold, ConnectionFaults& self,
                                         Outage o) {
  Session& s = *hold;
  // Shared with `outage_timers_`, so that cancel() can reach a timer whose coroutine is suspended.
  auto timer = std::make_shared<asio::steady_timer>(s.executor());
  self.outage_timers_.push_back(timer);
  timer->expires_after(std::chrono::milliseconds(s.plan().pause_ms));
  co_await wait(*timer);
  std::erase(self.outage_timers_, timer);
  // The wait ends on time or through cancel(). On a closing connection no ending notice follows,
  // and `outages_` stays raised, so holding() remains true.
  if (s.closing()) co_return;
  if (o.back_code == code::kConnectivityRestoredDataLost) {
    spdlog::info("Connection {}: dropping every stream (1101)", s.number());
    s.streams().drop_all();
  }
  s.error(wire::kNoValidId, o.back_code, o.back_text);
  // Outages may overlap. If a 1100 and a 2103 pause run together, the first to end lowers the
  // count from 2 to 1 and the streams remain held until the second ends.
  --self.outages_;
  s.streams().wake_all();
}

void ConnectionFaults::cancel() {
  // Cancelling does not resume the coroutines inside this loop, so their erase from the vector
  // cannot disturb the iteration.
  for (auto& timer : outage_timers_) timer->cancel();
}

// ------------------------------------------------------------------ scripted notices

void ConnectionFaults::run_notices() {
  const auto& steps = session_.plan().notices;  // in firing order
  // With steps at 5, 5 and 20 rows and a count of 5, the first two go out and the third waits. The
  // steps must be sorted by rows, since one that is not due blocks those behind it.
  while (!session_.closing() && notices_done_ < steps.size() &&
         steps[notices_done_].rows <= rows_on_connection_) {
    send_notice(steps[notices_done_++]);
  }
}

void ConnectionFaults::send_notice(const NoticeStep& step) {
  const NoticeTarget target = notice_target(step.code);
  // The id is settled before the effect is applied, so the notice names the stream that it is
  // about to end.
  const int id = notice_id(target);
  spdlog::info("Connection {}: notice {} with id {} after {} depth rows (--notice)",
               session_.number(), step.code, id, rows_on_connection_);
  // Only the message is repeated; the effect below is applied once.
  for (int i = 0; i < session_.plan().notice_repeat; ++i) {
    append_raw_error(session_.out().frames(), session_.version(), id, step.code, step.text);
  }
  session_.out().queued();
  Subscriptions& streams = session_.streams();
  switch (notice_effect(step.code)) {
    case NoticeEffect::Message:
      return;
    case NoticeEffect::DropsStreams:
      return streams.drop_all();
    case NoticeEffect::EndsStream:
      // Held here: ending a stream drops the map's reference to it. The id may be one of an
      // ended stream, and then names nothing (a stream of the other kind may have it now).
      if (const auto depth = streams.depth.find(id);
          target == NoticeTarget::LatestDepth && depth != streams.depth.end()) {
        const auto sub = depth->second;
        streams.end_depth(*sub, StreamState::Ended);
      } else if (const auto ticks = streams.ticks.find(id);
                 target == NoticeTarget::LatestTicks && ticks != streams.ticks.end()) {
        const auto sub = ticks->second;
        streams.end_ticks(*sub, StreamState::Ended);
      }
      return;
  }
}

int ConnectionFaults::notice_id(NoticeTarget target) const {
  const ConnectionRecord& record = session_.record();
  // The newest record counts even when its stream has ended, so the id may no longer be found
  // among the open streams.
  if (target == NoticeTarget::LatestDepth && !record.depth.empty()) {
    return record.depth.back()->req_id;
  }
  if (target == NoticeTarget::LatestTicks) {
    // Searched from the newest back. If request 7 was served and request 8 was paced, the notice
    // carries 7.
    for (auto it = record.ticks.rbegin(); it != record.ticks.rend(); ++it) {
      if (!(*it)->paced) return (*it)->req_id;
    }
  }
  // Without a matching request the notice goes out as one for the whole connection.
  return wire::kNoValidId;
}

}  // namespace varnel::sim
