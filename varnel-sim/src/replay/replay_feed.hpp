#pragma once
// The replay's side of one session (--replay): the recording's records go to the connection's
// streams as the timeline (Replay) sends them, instead of the market model's. A stream that
// joins gets the book as it stands first; contract details come from the recording's company.
//
// Single-threaded, on the session's io_context thread.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <varnel/ibkr_wire/client_messages.hpp>

#include "session/detail.hpp"
#include "varnel/book/depth_update.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/records/trade_update.hpp"

namespace varnel::sim {

class Session;
struct DepthSub;

class ReplayFeed {
 public:
  explicit ReplayFeed(Session& session);

  // The timeline's side.
  bool has_streams() const;
  // Until the queue has room for the replay's next batch, or the connection is ending.
  boost::asio::awaitable<void> wait_for_room();
  // Room in the queue, or the end: wait_for_room() looks again.
  void wake() { room_.notify(); }
  void row(const book::DepthUpdate& row);
  void reset();
  // The timeline starts over: 317 to every depth stream, then `book` as inserts.
  void restart(const book::Ordelle& book);
  void trade(std::int64_t unix_seconds, const feed::TradeUpdate& trade);
  // A connection-wide notice, or with `per_tick_stream` one on each trade stream's id.
  void notice(int code, std::string_view text, bool per_tick_stream);

  // The requests' side: the streams are fed by the timeline, not spawned.
  void join_depth(DepthSub& sub);
  void join_ticks();
  void answer_contract(const ibkr::wire::ReqContractData& req);

 private:
  void send_book(const DepthSub& sub, const book::Ordelle& book);
  bool quiet() const;  // closing or silent: nothing is sent

  Session& session_;
  detail::Wake room_;  // the timeline's wait_for_room()
};

}  // namespace varnel::sim
