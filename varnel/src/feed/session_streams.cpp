#include "session_streams.hpp"

#include <boost/asio/system_executor.hpp>

#include "varnel/book/depth_update.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr/log.hpp"
#include "varnel/ibkr/venues.hpp"
#include "varnel/ibkr_wire/contract.hpp"
#include "varnel/records/trade_update.hpp"

namespace varnel::feed::detail {
namespace wire = ibkr::wire;

namespace {

// A TWS code that pauses or resumes the data becomes health; true when it was one.
bool health_code(int code, std::string_view text, SessionOutput& out) {
  const ibkr::CodeInfo info = ibkr::classify(code);
  if (info.kind == ibkr::CodeClass::Paused) {
    out.pause(code, text);
    return true;
  }
  if (info.kind == ibkr::CodeClass::Resumed) {
    out.resume(code, text);
    return true;
  }
  return false;
}

bool from_tws(const ibkr::Error& error) noexcept {
  return error.code.category() == ibkr::tws_category();
}

}  // namespace

void SessionStream::async_wait_room(async::WaitHandler handler) {
  if (out_->open()) return out_->sender().async_wait_room(std::move(handler));
  async::ParkedWait now;
  now.park(std::move(handler), boost::asio::any_io_executor(boost::asio::system_executor()));
  now.complete({});
}

const char* SessionStream::stream_name() const noexcept {
  return stream_ == StreamEnd::Stream::Depth ? "market depth" : "trades";
}

void SessionStream::on_refused(const ibkr::Error& why) {
  if (dropped_) return;
  ibkr::logger()->error("Failed to subscribe to {} for {}: {}", stream_name(), out_->symbol(),
                        why.message());
  events_({StreamEvent::Kind::Refused, stream_, generation_, why});
}

void SessionStream::on_ended(const ibkr::Error* why) {
  if (dropped_) return;  // cancelled by the session, which has moved on
  ibkr::logger()->warn("{} stream ended for {}",
                       stream_ == StreamEnd::Stream::Depth ? "Market depth" : "Trade tick",
                       out_->symbol());
  events_({StreamEvent::Kind::Ended, stream_, generation_,
           why ? std::optional<ibkr::Error>(*why) : std::nullopt});
}

// A row's numbers, by book's rules (make_depth_update's), in a DepthUpdate made in its place in
// the open batch, and its market maker copied once, from the frame. In place: a temporary would
// cost a few string moves per row.
template <class Message>
void DepthStream::append(const Message& row, std::string_view market_maker) {
  out().data_arrived(StreamEnd::Stream::Depth);
  auto& update = std::get<book::DepthUpdate>(
      out().sender().batch().emplace_back(std::in_place_type<book::DepthUpdate>));
  update.position = row.position;
  update.operation = book::operation_from_code(row.operation);
  update.side = book::side_from_code(row.side);
  update.price = row.price;
  update.size = book::size_from_broker(row.size);
  update.market_maker.assign(market_maker);
}

bool DepthStream::admit(int position) noexcept {
  if (position >= 0 && position < rows_) return true;
  ++dropped_rows_;
  return false;
}

ibkr::Route::Row DepthStream::on_depth_row(wire::Frame frame, const wire::DepthRowHead& head,
                                           int server_version) {
  if (done() || !wanted()) return Row::Taken;
  if (full()) return Row::Full;
  if (head.message_id == wire::incoming::MARKET_DEPTH_L2) {
    std::string_view name;
    if (!wire::decode_depth_row(frame, head, server_version, scratch_, name)) return Row::Declined;
    if (name.size() > ibkr::kNameLimit) note_cut(ibkr::cut_text(name, ibkr::kNameLimit));
    if (admit(scratch_.position) && take_data()) append(scratch_, name);
    return Row::Taken;
  }
  if (!wire::decode_depth_row(frame, head, server_version, plain_scratch_)) return Row::Declined;
  if (admit(plain_scratch_.position) && take_data()) append(plain_scratch_, {});
  return Row::Taken;
}

void DepthStream::on_message(wire::ServerMessage& message) {
  if (auto* row = std::get_if<wire::MarketDepthL2>(&message)) {
    note_cut(ibkr::cut_text(row->market_maker, ibkr::kNameLimit));
    if (admit(row->position) && take_data() && wanted()) append(*row, row->market_maker);
  } else if (const auto* plain = std::get_if<wire::MarketDepth>(&message)) {
    if (admit(plain->position) && take_data() && wanted()) append(*plain, {});
  }
}

// The book is live again with its first row, not with TWS's word that it took the request.
void DepthStream::on_started() {
  ibkr::logger()->info("Market depth subscription active for {}", out().symbol());
}

void DepthStream::on_notice(const ibkr::Error& what, std::string_view words) {
  if (!wanted()) return;
  const int code = what.code.value();
  if (from_tws(what) && code >= 2100 && code <= 2199) {
    // A farm's pause or its end (2103/2104, ...) is health, logged by the client already.
    if (health_code(code, words, out())) return;
    // Where the smart depth comes from: for the consumers, and logged as any notice.
    if (code == ibkr::kVenuesNotice) out().push(ibkr::parse_venues(words));
    if (const auto suffix = out().log_notice(code)) {
      ibkr::logger()->warn("Depth notice for {}: {}{}", out().symbol(), words, *suffix);
    }
    return;
  }
  // Connection-wide pauses were logged by the client already.
  if (from_tws(what) && health_code(code, what.text, out())) return;
  if (const auto suffix = out().log_notice(code)) {
    ibkr::logger()->warn("Depth error for {}: {}{}", out().symbol(), what.message(), *suffix);
  }
  // TWS emptied its table and sends it again: the book empties between old and new rows.
  if (what.code == ibkr::tws_error_code(317)) out().push(DepthReset{});
}

void DepthStream::on_ended(const ibkr::Error* why) {
  if (dropped_rows_ > 0) {
    ibkr::logger()->warn("Dropped {} depth rows of request {} at positions outside 0..{}",
                         dropped_rows_, request_id(), rows_ - 1);
  }
  SessionStream::on_ended(why);
}

void TradeStream::on_message(wire::ServerMessage& message) {
  auto* tick = std::get_if<wire::TickByTick>(&message);
  if (tick == nullptr || !tick->is_trade()) return;
  // Both are cut, whichever was long.
  const bool name_cut = ibkr::cut_text(tick->exchange, ibkr::kNameLimit);
  const bool text_cut = ibkr::cut_text(tick->special_conditions, ibkr::kTextLimit);
  note_cut(name_cut || text_cut);
  if (!take_data() || !wanted()) return;
  out().data_arrived(StreamEnd::Stream::Trades);
  // A trade after a competing session's pause: the tape runs again.
  if (out().paused(ibkr::PauseFamily::CompetingSession)) out().resume(10197, {});
  out().sender().batch().emplace_back(
      make_trade_update(tick->time, tick->price, tick->size, std::move(tick->exchange)));
}

// TWS has the request: a quiet tape is a live one.
void TradeStream::on_started() {
  ibkr::logger()->info("Trade tick subscription active for {}", out().symbol());
  out().data_arrived(StreamEnd::Stream::Trades);
}

void TradeStream::on_notice(const ibkr::Error& what, std::string_view /*words*/) {
  if (!wanted()) return;
  // 10197 names this request: logged here; connection-wide pauses the client logged.
  const bool own = what.code == ibkr::tws_error_code(10197);
  if (from_tws(what) && health_code(what.code.value(), what.text, out()) && !own) return;
  if (const auto suffix = out().log_notice(what.code.value())) {
    ibkr::logger()->warn("Trade tick error for {}: {}{}", out().symbol(), what.message(), *suffix);
  }
}

boost::asio::awaitable<void> request_depth(std::shared_ptr<ibkr::Client> client, std::string symbol,
                                           std::int32_t rows,
                                           std::shared_ptr<StreamCancel> cancel) {
  // A refusal reaches the session through the route, in the stream's order.
  const auto id = co_await client->request_market_depth(wire::stock_contract(symbol), rows, true,
                                                        cancel->stream);
  if (!id) co_return;
  cancel->request_id = *id;
  if (cancel->cancelled) cancel->send();  // cancelled while TWS had not yet taken it
}

boost::asio::awaitable<void> request_trades(std::shared_ptr<ibkr::Client> client,
                                            std::string symbol,
                                            std::shared_ptr<SessionStream> stream) {
  (void)co_await client->request_tick_by_tick(wire::stock_contract(symbol), "AllLast", 0, false,
                                              std::move(stream));
}

}  // namespace varnel::feed::detail
