#pragma once
// The feed session's side of its record queue, and its health: everything the consumer is told
// goes through here, on the session's strand (the client's strand is a strand of it).

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnel/feed/session.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr/record_queue.hpp"

namespace varnel::feed::detail {

class SessionOutput {
 public:
  SessionOutput(ibkr::RecordSender<SessionRecord> sender, std::string symbol)
      : sender_(std::move(sender)), symbol_(std::move(symbol)) {}

  const std::string& symbol() const noexcept { return symbol_; }
  // False once the session has ended: late items of its streams are dropped.
  bool open() const noexcept { return open_; }
  ibkr::RecordSender<SessionRecord>& sender() noexcept { return sender_; }

  // One record the session itself adds (a reset, the company, a stream's end): never waits, so
  // it may pass the queue's bound by the few records the session adds.
  void push(SessionRecord record);

  // The session's own phase; with Live, a pause of the data makes the health Stale.
  void set_phase(HealthState phase, std::string reason = {}, int attempt = 0,
                 std::chrono::milliseconds next_try = {});
  // A pause of one family (its reason shown while it is the latest), and the end of every pause
  // of that family.
  void pause(ibkr::PauseFamily family, std::string_view reason);
  void resume(ibkr::PauseFamily family);
  bool paused(ibkr::PauseFamily family) const noexcept;
  void clear_pauses();

  // Health stopped, then the queue closes.
  void close(std::string reason);

 private:
  void publish();

  ibkr::RecordSender<SessionRecord> sender_;
  const std::string symbol_;
  bool open_ = true;
  HealthState phase_ = HealthState::Connecting;
  std::string phase_reason_;
  int attempt_ = 0;
  std::chrono::milliseconds next_try_{0};
  std::vector<std::pair<ibkr::PauseFamily, std::string>> pauses_;  // oldest first
  Health current_;
  bool published_ = false;
};

}  // namespace varnel::feed::detail
