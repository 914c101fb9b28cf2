#pragma once
// The feed session's records as a test takes them off its queue, and ways to look at them.

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "io_runner.hpp"
#include "stream_helpers.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/feed/session.hpp"
#include "varnel/records/depth_record.hpp"

namespace varnel::feed {

using namespace std::chrono_literals;
using ibkr::test::IoRunner;

inline SessionOptions options_for(std::uint16_t port) {
  SessionOptions o;
  o.args = ibkr::test::local_args(port);
  o.args.ibkr_rows = 5;
  o.symbol = "ABAT";
  o.backoff = {200ms};
  o.details_timeout = 2s;
  // The tests that pace the tape say so; the rest reconnect more often than TWS would allow.
  o.tape_pacing = 0ms;
  return o;
}

// The session's records as the test thread takes them.
class Records {
 public:
  Records(IoRunner& runner, SessionOptions options)
      : receiver_(start_session(runner.executor(), std::move(options))) {}

  // Takes records until `done` holds for what was taken so far; false at the deadline.
  bool take_until(const std::function<bool(const std::vector<SessionRecord>&)>& done,
                  std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      take();
      if (done(all_)) return true;
      if ((receiver_ && receiver_.finished()) || std::chrono::steady_clock::now() > deadline) {
        take();
        return done(all_);
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  bool finished() {
    return take_until([this](const auto&) { return receiver_.finished(); });
  }
  // Lets go of the queue: the session stops.
  void stop() { async::RecordReceiver<SessionRecord> leaving = std::move(receiver_); }

  const std::vector<SessionRecord>& all() const { return all_; }
  // When the test took each record (within a few milliseconds of its arrival).
  const std::vector<std::chrono::steady_clock::time_point>& arrived() const { return arrived_; }

 private:
  void take() {
    if (receiver_) receiver_.try_receive_all(all_);
    arrived_.resize(all_.size(), std::chrono::steady_clock::now());
  }
  std::vector<std::chrono::steady_clock::time_point> arrived_;
  async::RecordReceiver<SessionRecord> receiver_;
  std::vector<SessionRecord> all_;
};

template <class T>
std::size_t count_of(const std::vector<SessionRecord>& records) {
  return static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(), [](const auto& r) { return std::holds_alternative<T>(r); }));
}

inline std::vector<Health> health_of(const std::vector<SessionRecord>& records) {
  std::vector<Health> out;
  for (const auto& r : records) {
    if (const auto* h = std::get_if<Health>(&r)) out.push_back(*h);
  }
  return out;
}

// "state" or "state (reason)" for each health record, in order.
inline std::vector<std::string> health_texts(const std::vector<SessionRecord>& records) {
  std::vector<std::string> out;
  for (const auto& h : health_of(records)) {
    out.push_back(h.reason.empty() ? std::string(to_string(h.state))
                                   : std::string(to_string(h.state)) + " (" + h.reason + ")");
  }
  return out;
}

// The index of the first record after `from` that satisfies `is`, or the size.
inline std::size_t find_from(const std::vector<SessionRecord>& records, std::size_t from,
                             const std::function<bool(const SessionRecord&)>& is) {
  for (std::size_t i = from; i < records.size(); ++i) {
    if (is(records[i])) return i;
  }
  return records.size();
}

inline bool is_state(const SessionRecord& r, HealthState state) {
  const auto* h = std::get_if<Health>(&r);
  return h != nullptr && h->state == state;
}

inline std::size_t depth_rows_in(const std::vector<SessionRecord>& records, std::size_t from,
                                 std::size_t to) {
  return static_cast<std::size_t>(
      std::count_if(records.begin() + static_cast<std::ptrdiff_t>(from),
                    records.begin() + static_cast<std::ptrdiff_t>(to),
                    [](const auto& r) { return std::holds_alternative<book::DepthUpdate>(r); }));
}

// The book the depth records build, resets included.
inline book::Ordelle book_of(const std::vector<SessionRecord>& records) {
  book::Ordelle book("TEST");
  for (const auto& r : records) {
    if (const auto* u = std::get_if<book::DepthUpdate>(&r)) apply_depth_record(book, *u);
    if (std::holds_alternative<DepthReset>(r)) apply_depth_record(book, DepthReset{});
  }
  return book;
}

// The simulator's depth streams for the symbol, over every connection, oldest first.
inline std::vector<nlohmann::json> depth_entries(const nlohmann::json& dump) {
  std::vector<nlohmann::json> out;
  if (!dump.contains("connections")) return out;
  for (const auto& connection : dump["connections"]) {
    for (const auto& entry : connection["depth"]) out.push_back(entry);
  }
  return out;
}

}  // namespace varnel::feed
