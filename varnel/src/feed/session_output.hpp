#pragma once
// The feed session's side of its record queue, and its health: everything the consumer is told
// goes through here, on the session's strand (the client's strand is a strand of it).

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnel/async/record_queue.hpp"
#include "varnel/feed/session.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr/notice_throttle.hpp"

namespace varnel::feed::detail {

class SessionOutput {
 public:
  using Stream = StreamEnd::Stream;

  SessionOutput(async::RecordSender<SessionRecord> sender, std::string symbol)
      : sender_(std::move(sender)), symbol_(std::move(symbol)) {}

  const std::string& symbol() const noexcept { return symbol_; }
  // False once the session has ended: late items of its streams are dropped.
  bool open() const noexcept { return open_; }
  async::RecordSender<SessionRecord>& sender() noexcept { return sender_; }

  // One record the session itself adds (a reset, the company, a stream's end): never waits, so
  // it may pass the queue's bound by the few records the session adds; handed over at once,
  // behind the rows and ticks before it.
  void push(SessionRecord record) {
    if (open_) sender_.push(std::move(record));
  }
  // Hands the rows and ticks appended to the open batch over to the consumer.
  void flush() { sender_.flush(); }

  // The session's own phase; while Live, each stream's state and the pauses decide the health.
  void set_phase(HealthState phase, std::string reason = {}, int attempt = 0,
                 std::chrono::milliseconds next_try = {});

  // A pause that `code` (Paused in the code table) starts, of the farm its text names for farm
  // codes; and the end of the pauses a Resumed code ends (for farms: that farm's, or every farm's
  // when it names none).
  void pause(int code, std::string_view text);
  void resume(int code, std::string_view text);
  bool paused(ibkr::PauseFamily family) const noexcept;
  void clear_pauses();

  // A stream's own state while the connection is up: Live, Waiting (with `next_try`),
  // Recovering (until its first data after its next request) or Stopped (refused for good).
  // With `publish` false the change shows in the next health published.
  void set_stream(Stream stream, HealthState state, std::string reason = {},
                  std::chrono::milliseconds next_try = {}, bool publish = true);
  HealthState stream_state(Stream stream) const noexcept { return streams_[index(stream)].state; }
  // The stream was asked for: from here its first row (depth) or its start or first tick (the
  // tape) counts as data.
  void requested(Stream stream) noexcept { data_seen_[index(stream)] = false; }
  bool data_since_request(Stream stream) const noexcept { return data_seen_[index(stream)]; }
  // For every row and tick: one test once the stream's first data is in.
  void data_arrived(Stream stream) {
    if (!data_seen_[index(stream)]) first_data(stream);
  }

  // Whether a stream's notice or error of `code` is logged now, and the suffix to log it with
  // (see ibkr::NoticeThrottle): a peer repeating one in a loop must not fill the log.
  std::optional<std::string> log_notice(int code) {
    return notice_log_.admit(code, std::chrono::steady_clock::now());
  }

  // Health stopped, then the queue closes.
  void close(std::string reason);

 private:
  struct Pause {
    ibkr::PauseFamily family = ibkr::PauseFamily::None;
    std::string farm;    // farm pauses only; empty when the notice named none
    std::string reason;  // as the code table gives it
    bool depth = false;  // which streams it holds up
    bool trades = false;
  };
  struct Own {
    HealthState state = HealthState::Live;
    std::string reason;
    std::chrono::milliseconds next_try{0};
  };

  static constexpr std::size_t index(Stream stream) noexcept {
    return stream == Stream::Depth ? 0 : 1;
  }
  void first_data(Stream stream);
  StreamHealth stream_health(Stream stream) const;
  void publish();

  async::RecordSender<SessionRecord> sender_;
  const std::string symbol_;
  bool open_ = true;
  HealthState phase_ = HealthState::Connecting;
  std::string phase_reason_;
  int attempt_ = 0;
  std::chrono::milliseconds next_try_{0};
  std::vector<Pause> pauses_;  // oldest first; one a family, or a farm
  std::array<Own, 2> streams_{};
  std::array<bool, 2> data_seen_{true, true};
  Health current_;
  bool published_ = false;
  ibkr::NoticeThrottle notice_log_;
};

}  // namespace varnel::feed::detail
