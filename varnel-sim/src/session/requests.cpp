/*
 * Answers the requests of a started session, either with frames appended to the session's output
 * or by opening a stream. handle() picks a handler by message type. A subscription request is
 * checked first, then its book or log goes into the session record and its subscription into the
 * streams map under the request id. From there the replay feeds it or a stream of its own starts.
 * Cancels find the subscription again by that id.
 */
#include "session/requests.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>

#include "replay/replay.hpp"
#include "session/replies.hpp"
#include "session/session.hpp"
#include "session/streams.hpp"

namespace varnel::sim {
namespace wire = varnel::ibkr::wire;
using detail::Overloaded;

// Session::requests calls this once start_session has set up the record that the handlers push
// into. The lambdas may capture by reference because std::visit runs the chosen one before it
// returns.
void Requests::handle(const wire::ClientMessage& message) {
  Session& s = session_;
  std::visit(Overloaded{
                 [&](const wire::ReqMktDepth& m) { on_req_mkt_depth(m); },
                 [&](const wire::CancelMktDepth& m) { on_cancel_mkt_depth(m); },
                 [&](const wire::ReqTickByTickData& m) { on_req_tick_by_tick(m); },
                 [&](const wire::CancelTickByTickData& m) { on_cancel_tick_by_tick(m); },
                 [&](const wire::ReqContractData& m) { on_req_contract_data(m); },
                 [&](const wire::ReqCurrentTime&) {
                   // Milliseconds are cut to whole seconds, not rounded: 1999 becomes 1.
                   append_current_time(s.out().frames(), s.version(), unix_ms_now() / 1000);
                   s.out().queued();
                 },
                 [&](const wire::StartApi&) {
                   spdlog::warn("Connection {}: START_API again, ignored", s.number());
                 },
                 [&](const wire::UnknownMessage& m) {
                   // An unknown message id gets no error reply, and the connection goes on.
                   spdlog::info("Connection {}: ignoring request with message id {}", s.number(),
                                m.message_id);
                 },
             },
             message);
}

// An empty security type passes as a stock, so {"ABC", ""} and {"ABC", "STK"} are treated alike,
// while {"ABC", "OPT"} and an empty symbol are refused.
bool Requests::known_contract(const wire::Contract& contract) const {
  if (contract.symbol.empty() || (contract.sec_type != "STK" && !contract.sec_type.empty())) {
    return false;
  }
  // A replay knows its recording's symbol only.
  const ServerShared& shared = session_.shared();
  if (shared.replay) return contract.symbol == shared.replay->symbol();
  return !shared.options.is_unknown_symbol(contract.symbol);
}

// The order of the checks decides which error a client sees: an id in use together with an unknown
// symbol gives 322, not 200. A refused request returns before anything is recorded or registered.
void Requests::on_req_mkt_depth(const wire::ReqMktDepth& req) {
  Session& s = session_;
  ServerShared& shared = s.shared();
  const SimOptions& opts = shared.options;
  if (s.streams().id_in_use(req.req_id)) {
    return s.error(req.req_id, code::kDuplicateTicker, text::kDuplicateTicker);
  }
  if (!known_contract(req.contract)) {
    return s.error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  if (s.plan().refuse_depth == code::kDepthNotSupported) {
    return s.error(req.req_id, code::kDepthNotSupported, text::kDepthNotSupported);
  }
  // The size is taken before the new stream is added: with a limit of 3, the third request sees 2
  // and passes, the fourth sees 3 and gets 309. The fault plan can force the same refusal with no
  // stream open, and the text still carries the configured limit.
  if (s.plan().refuse_depth == code::kMaxDepthRequests ||
      static_cast<int>(s.streams().depth.size()) >= opts.max_depth_requests) {
    return s.error(req.req_id, code::kMaxDepthRequests, max_depth_text(opts.max_depth_requests));
  }
  // A request for 0 or -5 rows is served 1, and one for 50 under a max_rows of 10 is served 10.
  // std::clamp needs max_rows to be at least 1. The model gets the clamped count, the subscription
  // the number as asked.
  const int rows = std::clamp(req.num_rows, 1, opts.max_rows);
  auto book = std::make_shared<DepthBook>(
      req.req_id, req.contract.symbol, req.is_smart_depth,
      DepthModel(opts.seed, req.contract.symbol, rows, req.is_smart_depth, shared.venues));
  // The record shares ownership of the book, so it must be pushed before the move below leaves
  // this pointer null.
  s.record().depth.push_back(book);
  auto sub = std::make_shared<DepthSub>(std::move(book), req.num_rows, ++shared.depth_streams,
                                        s.executor());
  // Registered before the fault steps below, which may end the stream at once. The local pointer
  // keeps the subscription alive for the check of `stopped`, whatever happens to the map entry.
  s.streams().depth[req.req_id] = sub;
  spdlog::info("Connection {}: depth {} for {} ({} rows, smart_depth={})", s.number(), req.req_id,
               req.contract.symbol, rows, req.is_smart_depth);
  if (s.faults().halted_at_once(*sub)) return;
  s.faults().run_notices();  // those of 0 rows go out before the first row
  if (sub->stopped) return;  // ended by one of them
  if (shared.replay) return s.replay().join_depth(*sub);
  start_depth_stream(s.shared_from_this(), std::move(sub));
}

void Requests::on_cancel_mkt_depth(const wire::CancelMktDepth& req) {
  Session& s = session_;
  const auto it = s.streams().depth.find(req.req_id);
  if (it == s.streams().depth.end()) {
    // The id follows the colon directly, as in "tickerId:7".
    return s.error(req.req_id, code::kCantFindDepth,
                   std::string(text::kCantFindDepth) + std::to_string(req.req_id));
  }
  spdlog::info("Connection {}: depth {} cancelled", s.number(), req.req_id);
  s.streams().end_depth(*it->second, StreamState::Cancelled);
}

void Requests::on_req_tick_by_tick(const wire::ReqTickByTickData& req) {
  Session& s = session_;
  if (s.streams().id_in_use(req.req_id)) {
    return s.error(req.req_id, code::kDuplicateTicker, text::kDuplicateTicker);
  }
  if (!known_contract(req.contract)) {
    return s.error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  // 0 marks a type without a match. The comparison is exact, so "Last" gives 1 and "AllLast" gives
  // 2, while "last" or "BidAsk" stays 0 and is refused.
  int tick_type = 0;
  if (req.tick_type == "Last") tick_type = 1;
  if (req.tick_type == "AllLast") tick_type = 2;
  if (tick_type == 0) {
    spdlog::warn("Connection {}: tick type \"{}\" is not simulated; refused with 10189", s.number(),
                 req.tick_type);
    return s.error(req.req_id, code::kTickByTickRefused, text::kTickByTickRefused);
  }
  // Asking for past ticks is no ground for refusal: the live subscription still goes ahead.
  if (req.number_of_ticks > 0) {
    spdlog::info("Connection {}: {} historical ticks asked; none are simulated", s.number(),
                 req.number_of_ticks);
  }
  // Has to come before the log and the subscription are made: a request held back here leaves
  // neither behind, and this handler sends no error for it.
  if (s.faults().tape_paced(req)) return;
  auto log = std::make_shared<TickLog>();
  log->req_id = req.req_id;
  log->symbol = req.contract.symbol;
  log->tick_type = req.tick_type;
  s.record().ticks.push_back(log);
  auto sub = std::make_shared<TickSub>(std::move(log),
                                       TradeModel(s.shared().options.seed, req.contract.symbol),
                                       tick_type, s.executor());
  s.streams().ticks[req.req_id] = sub;
  spdlog::info("Connection {}: tick-by-tick {} for {} ({})", s.number(), req.req_id,
               req.contract.symbol, req.tick_type);
  // join_ticks is passed no subscription, so the new one must already be in the map.
  if (s.shared().replay) return s.replay().join_ticks();
  start_tick_stream(s.shared_from_this(), std::move(sub));
}

void Requests::on_cancel_tick_by_tick(const wire::CancelTickByTickData& req) {
  Session& s = session_;
  auto& paced_ticks = s.streams().paced_ticks;
  // The id of an ignored request is known to TWS: its cancel is taken without a word.
  if (const auto paced = paced_ticks.find(req.req_id); paced != paced_ticks.end()) {
    spdlog::info("Connection {}: tick-by-tick {} cancelled (it was ignored)", s.number(),
                 req.req_id);
    // The state is set before the erase, which invalidates the iterator and drops the map's hold
    // on the entry.
    paced->second->state = StreamState::Cancelled;
    paced_ticks.erase(paced);
    s.shared().dump_soon();
    return;
  }
  const auto it = s.streams().ticks.find(req.req_id);
  if (it == s.streams().ticks.end()) {
    return s.error(req.req_id, code::kCantFindEId,
                   std::string(text::kCantFindEId) + std::to_string(req.req_id));
  }
  spdlog::info("Connection {}: tick-by-tick {} cancelled", s.number(), req.req_id);
  s.streams().end_ticks(*it->second, StreamState::Cancelled);
}

void Requests::on_req_contract_data(const wire::ReqContractData& req) {
  Session& s = session_;
  // Tested before the contract, so even an unknown symbol meets silence here instead of error 200.
  if (s.plan().no_contract_details) {
    spdlog::info("Connection {}: contract details {} left unanswered (--no-contract-details)",
                 s.number(), req.req_id);
    return;
  }
  if (!known_contract(req.contract)) {
    return s.error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  if (s.shared().replay) return s.replay().answer_contract(req);
  auto matches = contract_matches(req.contract.symbol, s.plan().long_names);
  // Only the first match is renamed; further ones keep their own names. front() relies on
  // contract_matches returning at least one entry.
  if (s.plan().company_name) matches.front().long_name = *s.plan().company_name;
  for (const CompanyInfo& info : matches) {
    append_contract_data(s.out().frames(), s.version(), req.req_id, req.contract.symbol,
                         req.contract.exchange, req.contract.currency, info);
  }
  // The end frame closes the list for this request id: two matches make three frames, handed over
  // by a single queued().
  append_contract_data_end(s.out().frames(), s.version(), req.req_id);
  s.out().queued();
  // However many matches were sent, the record keeps the first, with the replaced name if the plan
  // gave one.
  s.record().contracts.push_back({req.req_id, req.contract.symbol, matches.front()});
  s.shared().dump_soon();
}

}  // namespace varnel::sim
