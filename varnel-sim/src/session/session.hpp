#pragma once
// One client connection of the simulator: handshake, START_API, then requests and the streams
// they start. Internal to the server.
//
// Single-threaded: everything runs on the io_context's one thread. The session lives as long as
// one of its coroutines holds it. Output goes through one buffer drained by one writer, so every
// frame is appended whole and frames never interleave.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <varnel/ibkr_wire/dispatch.hpp>
#include <varnel/ibkr_wire/framer.hpp>
#include <vector>

#include "server/book_dump.hpp"
#include "market/market_model.hpp"
#include "faults/notice_script.hpp"
#include "server/options.hpp"
#include "server/server_shared.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/feed/trade_update.hpp"

namespace varnel::sim {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared,
          int connection_number);
  static void start(const std::shared_ptr<Session>& session);
  // Closes the socket at once and ends every stream; records the end in the dump.
  void finish();
  // The simulated restart: frees the client id, writes what is queued, then closes.
  void close_for_restart();

  // For the replay (replay.cpp): the recording's records go to this connection's streams.
  bool has_streams() const { return !closing_ && (!depth_.empty() || !ticks_.empty()); }
  // Until the queue has room for the replay's next batch, or the connection is ending.
  boost::asio::awaitable<void> wait_for_room();
  void replay_row(const book::DepthUpdate& row);
  void replay_reset();
  // The timeline starts over: 317 to every depth stream, then `book` as inserts.
  void replay_restart(const book::Ordelle& book);
  void replay_trade(std::int64_t unix_seconds, const feed::TradeUpdate& trade);
  // A connection-wide notice, or with `per_tick_stream` one on each trade stream's id.
  void replay_notice(int code, std::string_view text, bool per_tick_stream);

 private:
  using Timer = boost::asio::steady_timer;
  using Clock = std::chrono::steady_clock;
  // What every stream has: its pacing and the waits that stop it.
  struct Stream {
    explicit Stream(const boost::asio::any_io_executor& ex) : timer(ex) {}
    Timer timer;  // pacing and holds; cancelled when the stream stops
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
        : Stream(ex), log(std::move(l)), model(std::move(m)), tick_type(type) {}
    std::shared_ptr<TickLog> log;
    TradeModel model;
    int tick_type;
    bool competed = false;  // --competing-session-after has paused it once
  };
  // A connection-wide outage: its notice, then after --pause-ms the notice that ends it.
  struct Outage {
    int lost_code;
    std::string_view lost_text;
    int back_code;
    std::string_view back_text;
  };

  static boost::asio::awaitable<void> run(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> writer(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> closer(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> depth_stream(std::shared_ptr<Session> self,
                                                   std::shared_ptr<DepthSub> sub);
  static boost::asio::awaitable<void> tick_stream(std::shared_ptr<Session> self,
                                                  std::shared_ptr<TickSub> sub);
  static boost::asio::awaitable<void> outage(std::shared_ptr<Session> self, Outage o);

  boost::asio::awaitable<void> serve();
  // Each step gives false when the connection is ending.
  boost::asio::awaitable<bool> handshake();
  boost::asio::awaitable<bool> start_session();
  boost::asio::awaitable<void> requests();
  // The next decodable request; nothing at the end of the connection. An undecodable one is
  // answered with 320 (dropped with a log line before START_API).
  boost::asio::awaitable<std::optional<ibkr::wire::ClientMessage>> next_request();
  boost::asio::awaitable<bool> read_more();
  boost::asio::awaitable<void> drain();
  // Waits for room in the queue before the next request is read (not on a silent connection).
  boost::asio::awaitable<bool> wait_for_space();
  // Waits until the stream may queue output: room in the queue, no outage or silence of the
  // connection, no hold of its own. False once the stream or the connection has stopped.
  boost::asio::awaitable<bool> wait_to_send(Stream& sub);
  boost::asio::awaitable<bool> emit_row(DepthSub& sub, std::int64_t nominal_ms);
  // The faults that follow a depth row; false when the stream has stopped.
  bool after_row(DepthSub& sub, std::int64_t nominal_ms);
  bool after_connection_rows();
  // Sends the --notice steps that are due at the connection's row count, each once.
  void run_notices();
  void send_notice(const NoticeStep& step);
  int notice_id(NoticeTarget target) const;
  boost::asio::awaitable<void> flood(DepthSub& sub);
  boost::asio::awaitable<bool> emit_tick(TickSub& sub, std::int64_t nominal_ms);

  void handle(const ibkr::wire::ClientMessage& message);
  void on_req_mkt_depth(const ibkr::wire::ReqMktDepth& req);
  void on_cancel_mkt_depth(const ibkr::wire::CancelMktDepth& req);
  void on_req_tick_by_tick(const ibkr::wire::ReqTickByTickData& req);
  void on_cancel_tick_by_tick(const ibkr::wire::CancelTickByTickData& req);
  void on_req_contract_data(const ibkr::wire::ReqContractData& req);
  // True when the request comes too soon after the last served one of its symbol
  // (--tape-pacing): it is then recorded and ignored.
  bool tape_paced(const ibkr::wire::ReqTickByTickData& req);
  // The replay's side of the requests: its streams are fed by the timeline, not spawned here.
  void join_replay(DepthSub& sub);
  void answer_from_recording(const ibkr::wire::ReqContractData& req);
  void send_book(const DepthSub& sub, const book::Ordelle& book);

  bool known_contract(const ibkr::wire::Contract& contract) const;
  bool id_in_use(int req_id) const;
  bool live(const Stream& sub) const { return !sub.stopped && !closing_; }
  void end_depth(DepthSub& sub, StreamState state);
  void end_ticks(TickSub& sub, StreamState state);
  // Ends every stream as the server's own end (1101).
  void drop_streams();
  // Stops every stream as disconnected.
  void stop_streams();
  void begin_outage(const Outage& o);
  // Starts an orderly close: no more output is queued, what is queued is written, then the
  // socket's sending side is shut down; the socket closes when the peer does (or after 2 s).
  void begin_close(std::string_view why);
  void error(int id, int code, std::string_view text);
  void wake_writer();
  const FaultPlan& faults() const { return shared_->options.faults; }

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<ServerShared> shared_;
  int connection_number_;
  int version_ = 0;
  std::int32_t client_id_ = 0;
  bool id_held_ = false;
  bool closing_ = false;
  bool read_ended_ = false;  // EOF or a read error was seen
  bool finished_ = false;
  std::shared_ptr<ConnectionRecord> record_;
  ibkr::wire::Framer framer_;

  std::string out_;            // encoded frames waiting for the writer
  std::size_t in_flight_ = 0;  // bytes the writer has taken and not yet written
  bool writing_ = false;
  Timer wake_writer_;  // the timers never expire: cancel() is the wake-up signal
  Timer space_;
  Timer flushed_;
  Timer resumed_;  // an outage ended
  Timer linger_;

  std::int64_t rows_on_connection_ = 0;
  int outages_ = 0;         // outages in progress; streams send nothing meanwhile
  bool lost_once_ = false;  // --connectivity-lost-after has fired
  bool farm_once_ = false;  // --farm-broken-after has fired
  bool silent_ = false;     // --go-silent-after has fired: nothing more is sent
  std::vector<std::shared_ptr<Timer>> outage_timers_;
  std::map<int, std::shared_ptr<DepthSub>> depth_;  // active streams only
  std::map<int, std::shared_ptr<TickSub>> ticks_;
  // Tick-by-tick requests ignored by --tape-pacing: their ids stay in use until a cancel.
  std::map<int, std::shared_ptr<TickLog>> paced_ticks_;
  std::size_t notices_done_ = 0;  // --notice steps already sent on this connection
};

}  // namespace varnel::sim
