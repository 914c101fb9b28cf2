#pragma once
// The feed session of one symbol: depth, trades and the company line kept flowing across what
// TWS does in a day (re-subscription on 316 and 1101, reconnection after a lost connection), with
// its health delivered in order with the records, so a consumer sees exactly where the data
// became untrustworthy and where it is good again.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "varnel/async/record_queue.hpp"
#include "varnel/config/args.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/records/session_record.hpp"

namespace varnel::feed {

// Records a session's queue holds before the socket waits.
inline constexpr std::size_t kRecordCapacity = 1000;

struct SessionOptions {
  config::Args args;  // host, port, client_id (the first of ten), ibkr_rows
  std::string symbol;
  ibkr::ConnectOptions connect;  // connect and handshake deadlines, heartbeat
  std::chrono::milliseconds details_timeout{10000};
  // TWS serves one tick-by-tick request per symbol per 15 s: none goes sooner after the previous
  // one to the same TWS (host and port), across reconnections and sessions of this process.
  std::chrono::milliseconds tape_pacing{15000};
  // Delays before the reconnection attempts after a lost connection; the last repeats for ever.
  std::vector<std::chrono::milliseconds> backoff{
      std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(30)};
};

// Starts the session on `executor` (an I/O context's executor; the session makes its own strand)
// and returns its records, in order (capacity kRecordCapacity; while it is full the socket is
// not read). The first record is Health connecting. A first connection that fails is
// the end: Health stopped with the error's text, then the queue closes. Once live, the session
// recovers by itself and never gives up; it ends, its queue closing after Health stopped, when
// both streams are refused, or at once when the receiver is let go (nothing of it keeps
// running, the subscriptions are cancelled). Each Health says how both streams stand: a stream
// refused for good is stopped (and a StreamEnd with TWS's words follows) while the other goes
// on, which the whole shows as stale. Logs under "varnel::ibkr".
// What may change in a running session without a new connection.
class SessionControl {
 public:
  // From here the depth is asked for with `rows` rows: a depth stream that runs is asked again
  // on the same connection, alone (its cancel, a DepthReset, then the new request), and the
  // tape, the company and the connection go on untouched; otherwise its next request takes
  // them. Any thread; nothing once the session is over.
  void set_depth_rows(std::int32_t rows) const {
    if (set_rows_) set_rows_(rows);
  }

 private:
  friend async::RecordReceiver<SessionRecord> start_session(boost::asio::any_io_executor,
                                                            SessionOptions, SessionControl*);
  std::function<void(std::int32_t)> set_rows_;
};

// `control`, when given, is set to steer the session started.
async::RecordReceiver<SessionRecord> start_session(boost::asio::any_io_executor executor,
                                                   SessionOptions options,
                                                   SessionControl* control = nullptr);

}  // namespace varnel::feed
