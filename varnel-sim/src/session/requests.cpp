// The requests of a Session: depth, tick-by-tick and contract details, their refusals and the
// ends of the streams they start.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <exception>

#include "replay/replay.hpp"
#include "session/replies.hpp"
#include "session/session.hpp"
#include "session/detail.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
namespace wire = varnel::ibkr::wire;
using namespace detail;

void Session::handle(const wire::ClientMessage& message) {
  std::visit(Overloaded{
                 [&](const wire::ReqMktDepth& m) { on_req_mkt_depth(m); },
                 [&](const wire::CancelMktDepth& m) { on_cancel_mkt_depth(m); },
                 [&](const wire::ReqTickByTickData& m) { on_req_tick_by_tick(m); },
                 [&](const wire::CancelTickByTickData& m) { on_cancel_tick_by_tick(m); },
                 [&](const wire::ReqContractData& m) { on_req_contract_data(m); },
                 [&](const wire::ReqCurrentTime&) {
                   append_current_time(out_, version_, unix_ms_now() / 1000);
                   wake_writer();
                 },
                 [&](const wire::StartApi&) {
                   spdlog::warn("Connection {}: START_API again, ignored", connection_number_);
                 },
                 [&](const wire::UnknownMessage& m) {
                   spdlog::info("Connection {}: ignoring request with message id {}",
                                connection_number_, m.message_id);
                 },
             },
             message);
}

bool Session::known_contract(const wire::Contract& contract) const {
  if (contract.symbol.empty() || (contract.sec_type != "STK" && !contract.sec_type.empty())) {
    return false;
  }
  // A replay knows its recording's symbol only.
  if (shared_->replay) return contract.symbol == shared_->replay->symbol();
  return !shared_->options.is_unknown_symbol(contract.symbol);
}

bool Session::id_in_use(int req_id) const {
  return depth_.count(req_id) != 0 || ticks_.count(req_id) != 0 || paced_ticks_.count(req_id) != 0;
}

void Session::on_req_mkt_depth(const wire::ReqMktDepth& req) {
  const SimOptions& opts = shared_->options;
  if (id_in_use(req.req_id))
    return error(req.req_id, code::kDuplicateTicker, text::kDuplicateTicker);
  if (!known_contract(req.contract)) {
    return error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  if (faults().refuse_depth == code::kDepthNotSupported) {
    return error(req.req_id, code::kDepthNotSupported, text::kDepthNotSupported);
  }
  if (faults().refuse_depth == code::kMaxDepthRequests ||
      static_cast<int>(depth_.size()) >= opts.max_depth_requests) {
    return error(req.req_id, code::kMaxDepthRequests, max_depth_text(opts.max_depth_requests));
  }
  const int rows = std::clamp(req.num_rows, 1, opts.max_rows);
  auto book = std::make_shared<DepthBook>(
      req.req_id, req.contract.symbol, req.is_smart_depth,
      DepthModel(opts.seed, req.contract.symbol, rows, req.is_smart_depth, shared_->venues));
  record_->depth.push_back(book);
  auto sub = std::make_shared<DepthSub>(std::move(book), req.num_rows, ++shared_->depth_streams,
                                        socket_.get_executor());
  depth_[req.req_id] = sub;
  spdlog::info("Connection {}: depth {} for {} ({} rows, smart_depth={})", connection_number_,
               req.req_id, req.contract.symbol, rows, req.is_smart_depth);
  if (sub->ordinal <= faults().halt_depth_first) {
    spdlog::info("Connection {}: depth {} halted at once (--halt-depth-first)", connection_number_,
                 req.req_id);
    error(req.req_id, code::kDepthHalted, text::kDepthHalted);
    return end_depth(*sub, StreamState::Ended);
  }
  run_notices();             // those of 0 rows go out before the first row
  if (sub->stopped) return;  // ended by one of them
  if (shared_->replay) return join_replay(*sub);
  asio::co_spawn(socket_.get_executor(), depth_stream(shared_from_this(), std::move(sub)),
                 [](std::exception_ptr e) { log_exception(e, "depth stream"); });
}

void Session::on_cancel_mkt_depth(const wire::CancelMktDepth& req) {
  const auto it = depth_.find(req.req_id);
  if (it == depth_.end()) {
    return error(req.req_id, code::kCantFindDepth,
                 std::string(text::kCantFindDepth) + std::to_string(req.req_id));
  }
  spdlog::info("Connection {}: depth {} cancelled", connection_number_, req.req_id);
  end_depth(*it->second, StreamState::Cancelled);
}

void Session::on_req_tick_by_tick(const wire::ReqTickByTickData& req) {
  if (id_in_use(req.req_id))
    return error(req.req_id, code::kDuplicateTicker, text::kDuplicateTicker);
  if (!known_contract(req.contract)) {
    return error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  int tick_type = 0;
  if (req.tick_type == "Last") tick_type = 1;
  if (req.tick_type == "AllLast") tick_type = 2;
  if (tick_type == 0) {
    spdlog::warn("Connection {}: tick type \"{}\" is not simulated; refused with 10189",
                 connection_number_, req.tick_type);
    return error(req.req_id, code::kTickByTickRefused, text::kTickByTickRefused);
  }
  if (req.number_of_ticks > 0) {
    spdlog::info("Connection {}: {} historical ticks asked; none are simulated", connection_number_,
                 req.number_of_ticks);
  }
  if (tape_paced(req)) return;
  auto log = std::make_shared<TickLog>();
  log->req_id = req.req_id;
  log->symbol = req.contract.symbol;
  log->tick_type = req.tick_type;
  record_->ticks.push_back(log);
  auto sub = std::make_shared<TickSub>(std::move(log),
                                       TradeModel(shared_->options.seed, req.contract.symbol),
                                       tick_type, socket_.get_executor());
  ticks_[req.req_id] = sub;
  spdlog::info("Connection {}: tick-by-tick {} for {} ({})", connection_number_, req.req_id,
               req.contract.symbol, req.tick_type);
  if (shared_->replay) return shared_->replay->joined(!depth_.empty());
  asio::co_spawn(socket_.get_executor(), tick_stream(shared_from_this(), std::move(sub)),
                 [](std::exception_ptr e) { log_exception(e, "tick stream"); });
}

bool Session::tape_paced(const wire::ReqTickByTickData& req) {
  const double pacing = faults().tape_pacing_s;
  if (pacing <= 0) return false;
  const auto now = Clock::now();
  // Measured from the last served request: an ignored one does not restart the wait.
  const auto [last, first] = shared_->tape_served.try_emplace(req.contract.symbol, now);
  const double since = std::chrono::duration<double>(now - last->second).count();
  if (first || since >= pacing) {
    last->second = now;
    return false;
  }
  spdlog::info(
      "Connection {}: tick-by-tick {} for {} ignored (paced: {:.3f} s after the previous "
      "request)",
      connection_number_, req.req_id, req.contract.symbol, since);
  auto log = std::make_shared<TickLog>();
  log->req_id = req.req_id;
  log->symbol = req.contract.symbol;
  log->tick_type = req.tick_type;
  log->paced = true;
  record_->ticks.push_back(log);
  paced_ticks_[req.req_id] = std::move(log);
  shared_->dump_soon();
  return true;
}

void Session::on_cancel_tick_by_tick(const wire::CancelTickByTickData& req) {
  // The id of an ignored request is known to TWS: its cancel is taken without a word.
  if (const auto paced = paced_ticks_.find(req.req_id); paced != paced_ticks_.end()) {
    spdlog::info("Connection {}: tick-by-tick {} cancelled (it was ignored)", connection_number_,
                 req.req_id);
    paced->second->state = StreamState::Cancelled;
    paced_ticks_.erase(paced);
    shared_->dump_soon();
    return;
  }
  const auto it = ticks_.find(req.req_id);
  if (it == ticks_.end()) {
    return error(req.req_id, code::kCantFindEId,
                 std::string(text::kCantFindEId) + std::to_string(req.req_id));
  }
  spdlog::info("Connection {}: tick-by-tick {} cancelled", connection_number_, req.req_id);
  end_ticks(*it->second, StreamState::Cancelled);
}

void Session::on_req_contract_data(const wire::ReqContractData& req) {
  if (faults().no_contract_details) {
    spdlog::info("Connection {}: contract details {} left unanswered (--no-contract-details)",
                 connection_number_, req.req_id);
    return;
  }
  if (!known_contract(req.contract)) {
    return error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  if (shared_->replay) return answer_from_recording(req);
  auto matches = contract_matches(req.contract.symbol, faults().long_names);
  if (faults().company_name) matches.front().long_name = *faults().company_name;
  for (const CompanyInfo& info : matches) {
    append_contract_data(out_, version_, req.req_id, req.contract.symbol, req.contract.exchange,
                         req.contract.currency, info);
  }
  append_contract_data_end(out_, version_, req.req_id);
  wake_writer();
  record_->contracts.push_back({req.req_id, req.contract.symbol, matches.front()});
  shared_->dump_soon();
}

void Session::end_depth(DepthSub& sub, StreamState state) {
  sub.stopped = true;
  sub.book->state = state;
  sub.timer.cancel();
  depth_.erase(sub.book->req_id);  // may destroy the map's reference; the stream holds another
  shared_->dump_soon();
}

void Session::end_ticks(TickSub& sub, StreamState state) {
  sub.stopped = true;
  sub.log->state = state;
  sub.timer.cancel();
  ticks_.erase(sub.log->req_id);
  shared_->dump_soon();
}

void Session::drop_streams() {
  std::vector<std::shared_ptr<DepthSub>> depth;
  std::vector<std::shared_ptr<TickSub>> ticks;
  for (auto& [id, sub] : depth_) depth.push_back(sub);
  for (auto& [id, sub] : ticks_) ticks.push_back(sub);
  for (auto& sub : depth) end_depth(*sub, StreamState::Ended);
  for (auto& sub : ticks) end_ticks(*sub, StreamState::Ended);
  for (auto& [id, log] : paced_ticks_) log->state = StreamState::Ended;
  if (!paced_ticks_.empty()) shared_->dump_soon();
  paced_ticks_.clear();
}

}  // namespace varnel::sim
