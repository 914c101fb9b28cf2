#pragma once
// The requests of a session after START_API: depth, tick-by-tick, contract details and the
// current time, their refusals as TWS words them, and their cancels. The streams they start run
// on their own (streams.hpp), or are fed by the replay's timeline.
//
// Single-threaded, on the session's io_context thread.

#include <varnel/ibkr_wire/dispatch.hpp>

namespace varnel::sim {

class Session;

class Requests {
 public:
  explicit Requests(Session& session) : session_(session) {}
  void handle(const ibkr::wire::ClientMessage& message);

 private:
  void on_req_mkt_depth(const ibkr::wire::ReqMktDepth& req);
  void on_cancel_mkt_depth(const ibkr::wire::CancelMktDepth& req);
  void on_req_tick_by_tick(const ibkr::wire::ReqTickByTickData& req);
  void on_cancel_tick_by_tick(const ibkr::wire::CancelTickByTickData& req);
  void on_req_contract_data(const ibkr::wire::ReqContractData& req);
  bool known_contract(const ibkr::wire::Contract& contract) const;

  Session& session_;
};

}  // namespace varnel::sim
