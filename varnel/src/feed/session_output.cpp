/*
 * Keeps a session's phase and its pauses, and turns them into health records sent through the same
 * queue as the session's other records. Changes go through publish, which derives one Health
 * value, drops it if it matches the last one, and otherwise logs and pushes it. After close,
 * pushes do nothing.
 */
#include "session_output.hpp"

#include <algorithm>

#include "varnel/ibkr/log.hpp"

namespace varnel::feed::detail {

void SessionOutput::push(SessionRecord record) {
  if (!open_) return;
  sender_.try_append(
      [&record](std::vector<SessionRecord>& items) {
        items.push_back(std::move(record));
        return true;
      },
      true, true);
}

void SessionOutput::set_phase(HealthState phase, std::string reason, int attempt,
                              std::chrono::milliseconds next_try) {
  phase_ = phase;
  phase_reason_ = std::move(reason);
  attempt_ = attempt;
  next_try_ = next_try;
  publish();
}

void SessionOutput::pause(ibkr::PauseFamily family, std::string_view reason) {
  // Removing the old entry first keeps one per family and puts the newest last, where publish
  // looks for the reason.
  std::erase_if(pauses_, [family](const auto& p) { return p.first == family; });
  pauses_.emplace_back(family, std::string(reason));
  publish();
}

void SessionOutput::resume(ibkr::PauseFamily family) {
  if (std::erase_if(pauses_, [family](const auto& p) { return p.first == family; }) > 0) publish();
}

bool SessionOutput::paused(ibkr::PauseFamily family) const noexcept {
  return std::any_of(pauses_.begin(), pauses_.end(),
                     [family](const auto& p) { return p.first == family; });
}

// Publishes nothing itself; Session::attach calls it just before set_phase(Live), so an old
// connection's pause cannot turn the new one Stale.
void SessionOutput::clear_pauses() { pauses_.clear(); }

void SessionOutput::close(std::string reason) {
  if (!open_) return;
  // Must precede open_ = false, or push would discard the final Stopped record.
  set_phase(HealthState::Stopped, std::move(reason));
  open_ = false;
  // Moved into a local so that the sender is destroyed when this function returns.
  ibkr::RecordSender<SessionRecord> closing = std::move(sender_);
}

void SessionOutput::publish() {
  Health next;
  // Pauses matter only while Live: a paused stream during Recovering still reports Recovering,
  // with its attempt and delay.
  if (phase_ == HealthState::Live && !pauses_.empty()) {
    next.state = HealthState::Stale;
    next.reason = pauses_.back().second;
  } else {
    next.state = phase_;
    next.reason = phase_reason_;
    next.attempt = attempt_;
    next.next_try = next_try_;
  }
  // published_ lets the very first state out even if it equals the initial current_.
  if (published_ && next.same_as(current_)) return;
  published_ = true;
  next.since = std::chrono::system_clock::now();
  current_ = next;
  const bool bad = next.state == HealthState::Stale || next.state == HealthState::Recovering ||
                   next.state == HealthState::Stopped;
  if (next.reason.empty()) {
    ibkr::logger()->log(bad ? spdlog::level::warn : spdlog::level::info, "Feed health for {}: {}",
                        symbol_, to_string(next.state));
  } else {
    ibkr::logger()->log(bad ? spdlog::level::warn : spdlog::level::info,
                        "Feed health for {}: {} ({})", symbol_, to_string(next.state), next.reason);
  }
  push(std::move(next));
}

}  // namespace varnel::feed::detail
