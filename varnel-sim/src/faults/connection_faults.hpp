#pragma once
// The fault knobs of one connection (FaultPlan) as its streams meet them: what follows a depth
// row or a tick, the outages (1100 / 1102 or 1101, 2103 / 2104), the --notice script, silence,
// rows at bad positions, malformed frames, and TWS's own pacing of tick-by-tick requests.
// Faults of the handshake and of single replies stay where those are sent (Session, Requests).
//
// Single-threaded, on the session's io_context thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <varnel/ibkr_wire/client_messages.hpp>
#include <vector>

#include "faults/notice_script.hpp"
#include "market/market_model.hpp"

namespace varnel::sim {

class Session;
struct DepthSub;
struct TickSub;

class ConnectionFaults {
 public:
  explicit ConnectionFaults(Session& session) : session_(session) {}

  // The connection's streams send nothing: an outage is in progress, or it has gone silent.
  bool holding() const noexcept { return outages_ > 0 || silent_; }
  // --go-silent-after has fired: nothing more is sent, requests are read and ignored.
  bool silent() const noexcept { return silent_; }

  // --halt-depth-first: true when the new stream got its 316 at once (and has ended).
  bool halted_at_once(DepthSub& sub);
  // Before a stream's first row (--malformed-after 0); false when the connection closes.
  bool before_rows(DepthSub& sub);
  // The row to send in place of the model's next one (--bad-positions), if any; counts the
  // stream's updates.
  std::optional<RowEvent> bad_row(DepthSub& sub);
  // Counts a depth row just queued and applies what follows it; false when the stream stopped.
  bool after_row(DepthSub& sub, std::int64_t nominal_ms);
  // Counts rows of a flood (which trigger no row faults).
  void count_flood_rows(std::int64_t rows) { rows_on_connection_ += rows; }
  // A flood is out: its 316, unless its stream is past --end-depth-count.
  void after_flood(DepthSub& sub);
  // What follows a tick just queued; false when the stream ended.
  bool after_tick(TickSub& sub);
  // Sends the --notice steps that are due at the connection's row count, each once.
  void run_notices();
  // True when the request comes too soon after the last served one of its symbol
  // (--tape-pacing): it is then recorded and ignored.
  bool tape_paced(const ibkr::wire::ReqTickByTickData& req);
  // The connection ends: the outages in progress stop waiting.
  void cancel();

 private:
  // A connection-wide outage: its notice, then after --pause-ms the notice that ends it.
  struct Outage {
    int lost_code;
    std::string_view lost_text;
    int back_code;
    std::string_view back_text;
  };
  static boost::asio::awaitable<void> outage(std::shared_ptr<Session> hold, ConnectionFaults& self,
                                             Outage o);
  bool after_connection_rows();
  void begin_outage(const Outage& o);
  void send_notice(const NoticeStep& step);
  int notice_id(NoticeTarget target) const;

  Session& session_;
  std::int64_t rows_on_connection_ = 0;
  int outages_ = 0;         // outages in progress; streams send nothing meanwhile
  bool lost_once_ = false;  // --connectivity-lost-after has fired
  bool farm_once_ = false;  // --farm-broken-after has fired
  bool silent_ = false;     // --go-silent-after has fired: nothing more is sent
  std::vector<std::shared_ptr<boost::asio::steady_timer>> outage_timers_;
  std::size_t notices_done_ = 0;  // --notice steps already sent on this connection
};

}  // namespace varnel::sim
