/*
 * Folds three inputs, the session's phase, each stream's own state and the broker's pauses, into
 * one Health record for the consumer. Most changes to an input end in publish(), which works the
 * whole health out afresh through stream_health() and pushes a record only when it differs from
 * the last one. clear_pauses(), and set_stream() when told not to publish, leave their change for
 * the next publish(). There is no lock here, so calls must stay on the session's strand, and
 * close() comes last.
 */
#include "session_output.hpp"

#include <algorithm>

#include "varnel/ibkr/log.hpp"

namespace varnel::feed::detail {
namespace {

// Farm names come from the peer: bounded, as every text it sends.
constexpr std::size_t kFarmLimit = 64;
// Farm names are the peer's, so distinct ones could grow the list without end; at the limit the
// oldest pause gives way.
constexpr std::size_t kPauseLimit = 64;

// Relies on the declaration order of HealthState: the higher value counts as worse in publish(),
// so reordering the enumerators changes which stream decides.
int rank(HealthState state) noexcept {
  return static_cast<int>(state);
}

}  // namespace

void SessionOutput::set_phase(HealthState phase, std::string reason, int attempt,
                              std::chrono::milliseconds next_try) {
  phase_ = phase;
  phase_reason_ = std::move(reason);
  attempt_ = attempt;
  next_try_ = next_try;
  publish();
}

void SessionOutput::pause(int code, std::string_view text) {
  const ibkr::CodeInfo info = ibkr::classify(code);
  std::string farm;
  if (info.family == ibkr::PauseFamily::MarketDataFarm) {
    farm = ibkr::farm_of(text).substr(0, kFarmLimit);
  }
  // A repeated pause replaces its earlier entry and moves to the back: farms A, B, then A again
  // leave B, A. stream_health() takes the last match as the latest.
  std::erase_if(pauses_, [&](const Pause& p) { return p.family == info.family && p.farm == farm; });
  if (pauses_.size() >= kPauseLimit) pauses_.erase(pauses_.begin());
  pauses_.push_back({info.family, std::move(farm), std::string(info.reason), info.pauses_depth,
                     info.pauses_trades});
  publish();
}

void SessionOutput::resume(int code, std::string_view text) {
  const ibkr::CodeInfo info = ibkr::classify(code);
  const std::string_view farm =
      info.family == ibkr::PauseFamily::MarketDataFarm ? ibkr::farm_of(text) : std::string_view{};
  const auto ended = std::erase_if(pauses_, [&](const Pause& p) {
    // Cut to the same length as in pause(), or a longer name would never match its stored form.
    return p.family == info.family && (farm.empty() || p.farm == farm.substr(0, kFarmLimit));
  });
  if (ended > 0) publish();
}

bool SessionOutput::paused(ibkr::PauseFamily family) const noexcept {
  return std::any_of(pauses_.begin(), pauses_.end(),
                     [family](const Pause& p) { return p.family == family; });
}

void SessionOutput::clear_pauses() {
  pauses_.clear();
}

void SessionOutput::set_stream(Stream stream, HealthState state, std::string reason,
                               std::chrono::milliseconds next_try, bool publish_now) {
  streams_[index(stream)] = {state, std::move(reason), next_try};
  if (publish_now) publish();
}

void SessionOutput::first_data(Stream stream) {
  // Set before the early return, so later rows cost data_arrived() one test whatever the stream's
  // state.
  data_seen_[index(stream)] = true;
  Own& own = streams_[index(stream)];
  // Stopped is left alone: data arriving late does not undo a refusal.
  if (own.state != HealthState::Recovering && own.state != HealthState::Waiting) return;
  own = {};
  publish();
}

void SessionOutput::close(std::string reason) {
  if (!open_) return;
  // Must come before open_ turns false, since push() drops records from then on.
  set_phase(HealthState::Stopped, std::move(reason));
  open_ = false;
  // The sender dies with this local at the end of the scope, after the last health is queued.
  async::RecordSender<SessionRecord> closing = std::move(sender_);
}

StreamHealth SessionOutput::stream_health(Stream stream) const {
  // Order is precedence: the phase hides everything, a refusal hides pauses, and a pause hides a
  // stream's own recovery or wait.
  if (phase_ != HealthState::Live) return {phase_, phase_reason_};
  const Own& own = streams_[index(stream)];
  if (own.state == HealthState::Stopped) return {own.state, own.reason};
  const bool depth = stream == Stream::Depth;
  const Pause* latest = nullptr;
  for (const Pause& p : pauses_) {
    if (depth ? p.depth : p.trades) latest = &p;
  }
  if (latest != nullptr && latest->family == ibkr::PauseFamily::MarketDataFarm) {
    // Every broken farm is named: one OK among several leaves the others in the reason.
    std::string names;
    for (const Pause& p : pauses_) {
      if (p.family != ibkr::PauseFamily::MarketDataFarm || p.farm.empty()) continue;
      if (!names.empty()) names += ", ";
      names += p.farm;
    }
    return {HealthState::Stale, names.empty() ? latest->reason : latest->reason + ": " + names};
  }
  if (latest != nullptr) return {HealthState::Stale, latest->reason};
  if (own.state == HealthState::Recovering || own.state == HealthState::Waiting) {
    return {own.state, own.reason};
  }
  return {HealthState::Live, {}};
}

void SessionOutput::publish() {
  Health next;
  next.depth = stream_health(Stream::Depth);
  next.trades = stream_health(Stream::Trades);
  if (phase_ != HealthState::Live) {
    next.state = phase_;
    next.reason = phase_reason_;
    next.attempt = attempt_;
    next.next_try = next_try_;
  } else {
    // On a tie depth speaks for both: with the two Recovering, the reason is depth's.
    const bool trades_worse = rank(next.trades.state) > rank(next.depth.state);
    const StreamHealth& worse = trades_worse ? next.trades : next.depth;
    if (worse.state == HealthState::Stopped) {
      // The other stream goes on, and "stopped" is the session's end to its consumers.
      next.state = HealthState::Stale;
      next.reason = (trades_worse ? "tape refused: " : "depth refused: ") + worse.reason;
    } else if (worse.state == HealthState::Waiting) {
      // To the whole, a stream waiting its turn is one being asked again: its states stay those
      // consumers and recordings have always known.
      next.state = HealthState::Recovering;
      next.reason = worse.reason;
      next.next_try = streams_[index(trades_worse ? Stream::Trades : Stream::Depth)].next_try;
    } else {
      next.state = worse.state;
      next.reason = worse.reason;
    }
  }
  // The first health goes out even if it equals the default current_. The time is set only below,
  // so it marks when the health changed.
  if (published_ && next.same_as(current_)) return;
  published_ = true;
  next.since = std::chrono::system_clock::now();
  current_ = next;
  const bool bad = next.state == HealthState::Stale || next.state == HealthState::Recovering ||
                   next.state == HealthState::Stopped;
  const auto level = bad ? spdlog::level::warn : spdlog::level::info;
  std::string text(to_string(next.state));
  if (!next.reason.empty()) text += " (" + next.reason + ")";
  if (next.depth.state != next.trades.state) {
    text += fmt::format(" [depth {}, trades {}]", to_string(next.depth.state),
                        to_string(next.trades.state));
  }
  ibkr::logger()->log(level, "Feed health for {}: {}", symbol_, text);
  push(std::move(next));
}

}  // namespace varnel::feed::detail
