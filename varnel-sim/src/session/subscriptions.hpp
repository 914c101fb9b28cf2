#pragma once
// The streams a connection's requests started, by request id, and their ends.
//
// Single-threaded, on the session's io_context thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "market/market_model.hpp"
#include "server/book_dump.hpp"
#include "session/detail.hpp"

namespace varnel::sim {

struct ServerShared;

// What every stream has: its pacing and the waits that stop it.
struct Stream {
  using Clock = std::chrono::steady_clock;
  explicit Stream(const boost::asio::any_io_executor& ex) : timer(ex), wake(ex) {}
  // Ends every wait of the stream; it then sends nothing more.
  void stop() {
    stopped = true;
    timer.cancel();
    wake.notify();
  }

  boost::asio::steady_timer timer;  // pacing and holds
  detail::Wake wake;  // room in the queue, the end of an outage, or stop(): look again
  bool stopped = false;
  Clock::time_point pace_start{};  // rows or ticks are due at the rate from here
  Clock::time_point hold_until{};  // no output from this stream before then
};

struct DepthSub : Stream {
  DepthSub(std::shared_ptr<DepthBook> b, int requested, std::int64_t n,
           const boost::asio::any_io_executor& ex)
      : Stream(ex), book(std::move(b)), requested_rows(requested), ordinal(n) {}
  std::shared_ptr<DepthBook> book;
  int requested_rows;         // numRows as asked
  std::int64_t ordinal;       // 1 for the run's first depth stream
  std::int64_t updates = 0;   // rows sent since the initial book (--bad-positions)
  std::int64_t bad_rows = 0;  // rows sent at a bad position
};

struct TickSub : Stream {
  TickSub(std::shared_ptr<TickLog> l, TradeModel m, int type,
          const boost::asio::any_io_executor& ex)
      : Stream(ex), log(std::move(l)), model(m), tick_type(type) {}
  std::shared_ptr<TickLog> log;
  TradeModel model;
  int tick_type;
  bool competed = false;  // --competing-session-after has paused it once
};

class Subscriptions {
 public:
  explicit Subscriptions(ServerShared& shared) : shared_(shared) {}

  bool id_in_use(int req_id) const;
  bool any() const { return !depth.empty() || !ticks.empty(); }
  // Stops the stream and forgets it; the dump shows `state`.
  void end_depth(DepthSub& sub, StreamState state);
  void end_ticks(TickSub& sub, StreamState state);
  // Ends every stream as the server's own end (1101).
  void drop_all();
  // Stops every stream as disconnected.
  void stop_all();
  // Every stream looks again whether it may send.
  void wake_all();

  std::map<int, std::shared_ptr<DepthSub>> depth;  // active streams only
  std::map<int, std::shared_ptr<TickSub>> ticks;
  // Tick-by-tick requests ignored by --tape-pacing: their ids stay in use until a cancel.
  std::map<int, std::shared_ptr<TickLog>> paced_ticks;

 private:
  ServerShared& shared_;
};

}  // namespace varnel::sim
