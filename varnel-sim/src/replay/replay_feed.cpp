/*
 * Writes a replayed recording into one session's output. On the requests' side, a new depth stream
 * gets the current book before the replay is told of it, and contract requests are answered from
 * the recorded company. On the timeline's side, each record is appended to all of the session's
 * matching streams, and queued() is called once after the appends. Everything shares the session's
 * one output buffer, whose fill level holds back the timeline.
 */
#include "replay/replay_feed.hpp"

#include "replay/replay.hpp"
#include "session/replies.hpp"
#include "session/session.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
namespace wire = varnel::ibkr::wire;

ReplayFeed::ReplayFeed(Session& session) : session_(session), room_(session.executor()) {}

// Rows and trades that come while this holds are skipped, not kept for later, and the sent
// counters stay as they are.
bool ReplayFeed::quiet() const {
  return session_.closing() || session_.faults().silent();
}

bool ReplayFeed::has_streams() const {
  return !session_.closing() && session_.streams().any();
}

// The replay awaits its connections in turn before each batch, so one full buffer holds up all of
// them. The condition is tested again after every wake, and a closing session ends the wait even
// with its buffer still full.
asio::awaitable<void> ReplayFeed::wait_for_room() {
  while (!session_.closing() && session_.out().waiting() >= kHighWater) co_await room_.wait();
}

// ------------------------------------------------------------------ the requests' side

void ReplayFeed::join_depth(DepthSub& sub) {
  // The stream starts from the book as it stands (at the start with --from, at the end after a
  // replay that ended).
  Replay& replay = *session_.shared().replay;
  // joined() may set the timeline going, so the book is queued first and later rows build on it.
  send_book(sub, replay.book());
  replay.joined(!session_.streams().ticks.empty());
}

// Unlike a depth stream, a trade stream gets nothing on joining: trades already replayed are not
// repeated.
void ReplayFeed::join_ticks() {
  session_.shared().replay->joined(!session_.streams().depth.empty());
}

void ReplayFeed::send_book(const DepthSub& sub, const book::Ordelle& book) {
  for (const auto* side : {&book.bids, &book.asks}) {
    const auto side_code = side == &book.bids ? book::Side::Bid : book::Side::Ask;
    for (const auto& [position, row] : *side) {
      append_recorded_row(
          session_.out().frames(), session_.version(), sub.book->req_id, sub.book->smart,
          {position, book::Operation::Insert, side_code, row.price, row.size, row.market_maker});
      // Rows of the starting book count as sent, just like the live ones in row().
      ++sub.book->rows_sent;
    }
  }
  session_.out().queued();
}

void ReplayFeed::answer_contract(const wire::ReqContractData& req) {
  const FaultPlan& f = session_.plan();
  std::string& out = session_.out().frames();
  // Without a company line in the recording the answer is empty, as TWS's is for a contract it
  // has no details of: nothing is made up.
  if (const auto& company = session_.shared().replay->company()) {
    // company_for fills the fields that are not overwritten below. The recorded name, industry and
    // category replace its own, the subcategory is blanked, and a company name from the fault plan
    // is assigned last, so it wins over the recorded one.
    CompanyInfo info = company_for(req.contract.symbol);
    info.long_name = company->info.long_name;
    info.industry = company->info.industry;
    info.category = company->info.category;
    info.subcategory.clear();
    if (f.company_name) info.long_name = *f.company_name;
    append_contract_data(out, session_.version(), req.req_id, req.contract.symbol,
                         req.contract.exchange, req.contract.currency, info);
    session_.record().contracts.push_back({req.req_id, req.contract.symbol, info});
  }
  // Sent with or without a company, so the request is always concluded.
  append_contract_data_end(out, session_.version(), req.req_id);
  session_.out().queued();
  session_.shared().dump_soon();
}

// ------------------------------------------------------------------ the timeline's side

void ReplayFeed::row(const book::DepthUpdate& row) {
  if (quiet()) return;
  const auto& depth = session_.streams().depth;
  for (auto& [id, sub] : depth) {
    append_recorded_row(session_.out().frames(), session_.version(), id, sub->book->smart, row);
    ++sub->book->rows_sent;
  }
  if (!depth.empty()) session_.out().queued();
}

void ReplayFeed::reset() {
  for (auto& [id, sub] : session_.streams().depth) {
    session_.error(id, code::kDepthReset, text::kDepthReset);
  }
}

void ReplayFeed::restart(const book::Ordelle& book) {
  // The notice must precede the inserts: clients empty their book on it, and would otherwise drop
  // the new rows.
  reset();
  if (quiet()) return;
  for (auto& [id, sub] : session_.streams().depth) send_book(*sub, book);
}

void ReplayFeed::trade(std::int64_t unix_seconds, const feed::TradeUpdate& trade) {
  if (quiet()) return;
  const auto& ticks = session_.streams().ticks;
  for (auto& [id, sub] : ticks) {
    append_recorded_trade(session_.out().frames(), session_.version(), id, sub->tick_type,
                          unix_seconds, trade.price, trade.size, trade.exchange);
    ++sub->log->ticks_sent;
  }
  if (!ticks.empty()) session_.out().queued();
}

// A per-stream notice goes out once under each trade stream's id, so without trade streams nothing
// is sent. Any other goes out once for the connection, under kNoValidId.
void ReplayFeed::notice(int code, std::string_view text, bool per_tick_stream) {
  if (!per_tick_stream) return session_.error(wire::kNoValidId, code, text);
  for (auto& [id, sub] : session_.streams().ticks) session_.error(id, code, text);
}

}  // namespace varnel::sim
