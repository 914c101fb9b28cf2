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
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <varnel/ibkr_wire/dispatch.hpp>
#include <varnel/ibkr_wire/framer.hpp>
#include <vector>

#include "book_dump.hpp"
#include "client_ids.hpp"
#include "market_model.hpp"
#include "options.hpp"

namespace varnel::sim {

class Session;

struct ServerShared {
  ServerShared(boost::asio::io_context& io, SimOptions o)
      : options(std::move(o)),
        ids(options.faults.taken_client_ids, options.faults.taken_first_ids),
        dump(options.dump_book, options.seed),
        acceptor(io) {}
  SimOptions options;
  ClientIds ids;
  BookDump dump;
  boost::asio::ip::tcp::acceptor acceptor;
  int accepted = 0;
  bool stopping = false;
  std::vector<std::weak_ptr<Session>> sessions;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared,
          int connection_number);
  static void start(const std::shared_ptr<Session>& session);
  // Closes the socket at once and ends every stream; records the end in the dump.
  void finish();

 private:
  using Timer = boost::asio::steady_timer;
  struct DepthSub {
    DepthSub(std::shared_ptr<DepthBook> b, const boost::asio::any_io_executor& ex)
        : book(std::move(b)), timer(ex) {}
    std::shared_ptr<DepthBook> book;
    Timer timer;
    bool stopped = false;
  };
  struct TickSub {
    TickSub(std::shared_ptr<TickLog> l, TradeModel m, int type,
            const boost::asio::any_io_executor& ex)
        : log(std::move(l)), model(std::move(m)), tick_type(type), timer(ex) {}
    std::shared_ptr<TickLog> log;
    TradeModel model;
    int tick_type;
    Timer timer;
    bool stopped = false;
  };

  static boost::asio::awaitable<void> run(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> writer(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> closer(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> depth_stream(std::shared_ptr<Session> self,
                                                   std::shared_ptr<DepthSub> sub);
  static boost::asio::awaitable<void> tick_stream(std::shared_ptr<Session> self,
                                                  std::shared_ptr<TickSub> sub);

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
  boost::asio::awaitable<bool> wait_for_space();
  boost::asio::awaitable<bool> emit_row(DepthSub& sub, std::int64_t nominal_ms);
  boost::asio::awaitable<void> flood(DepthSub& sub);
  boost::asio::awaitable<bool> emit_tick(TickSub& sub, std::int64_t nominal_ms);

  void handle(const ibkr::wire::ClientMessage& message);
  void on_req_mkt_depth(const ibkr::wire::ReqMktDepth& req);
  void on_cancel_mkt_depth(const ibkr::wire::CancelMktDepth& req);
  void on_req_tick_by_tick(const ibkr::wire::ReqTickByTickData& req);
  void on_cancel_tick_by_tick(const ibkr::wire::CancelTickByTickData& req);
  void on_req_contract_data(const ibkr::wire::ReqContractData& req);

  bool known_contract(const ibkr::wire::Contract& contract) const;
  bool id_in_use(int req_id) const;
  bool live(const DepthSub& sub) const { return !sub.stopped && !closing_; }
  bool live(const TickSub& sub) const { return !sub.stopped && !closing_; }
  void end_depth(DepthSub& sub, StreamState state);
  void end_ticks(TickSub& sub, StreamState state);
  // Stops every stream as disconnected.
  void stop_streams();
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

  std::string out_;  // encoded frames waiting for the writer
  bool writing_ = false;
  Timer wake_writer_;  // the timers never expire: cancel() is the wake-up signal
  Timer space_;
  Timer flushed_;
  Timer linger_;

  std::int64_t rows_on_connection_ = 0;
  std::map<int, std::shared_ptr<DepthSub>> depth_;  // active streams only
  std::map<int, std::shared_ptr<TickSub>> ticks_;
};

}  // namespace varnel::sim
