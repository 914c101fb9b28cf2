// The owners of request ids: what each kind of request does with the messages routed to it.
#include <boost/asio/system_executor.hpp>

#include "connection.hpp"
#include "log.hpp"
#include "varnel/ibkr/error_codes.hpp"

namespace varnel::ibkr::detail {

bool keeps_subscription(int code) noexcept {
  return !ends_subscription(classify(code).kind);
}

namespace {

// Where `text` is cut to at most `limit` bytes: back over continuation bytes to the start of the
// sequence that does not fit.
std::size_t cut_length(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

bool cut_text(std::string& text, std::size_t limit) noexcept {
  const std::size_t end = cut_length(text, limit);
  if (end == text.size()) return false;
  text.resize(end);
  return true;
}

bool cut_text(std::string_view& text, std::size_t limit) noexcept {
  const std::size_t end = cut_length(text, limit);
  if (end == text.size()) return false;
  text = text.substr(0, end);
  return true;
}

template <class Item>
void StreamRoute<Item>::log_cut() const {
  log()->warn(
      "Over-long texts from TWS for request {} are cut (names to {} bytes, other texts to {})",
      request_id_, kNameLimit, kTextLimit);
}
template class StreamRoute<DepthItem>;
template class StreamRoute<TickItem>;

void Route::async_wait_room(WaitHandler handler) {
  ParkedWait now;
  // Only a full route is waited for; one that is never full has room at once.
  now.park(std::move(handler), boost::asio::any_io_executor(boost::asio::system_executor()));
  now.complete({});
}

void DepthRoute::on_message(wire::ServerMessage& message) {
  if (auto* row = std::get_if<wire::MarketDepthL2>(&message)) {
    DepthItem item{std::move(*row)};
    if (admit(item)) offer(item);
  } else if (auto* plain = std::get_if<wire::MarketDepth>(&message)) {
    DepthItem item{*plain};
    if (admit(item)) offer(item);
  }
}

bool DepthRoute::admit(DepthItem& item) {
  int position = 0;
  if (auto* row = std::get_if<wire::MarketDepthL2>(&item)) {
    position = row->position;
    if (row->market_maker.size() > kNameLimit) note_cut(cut_text(row->market_maker, kNameLimit));
  } else if (const auto* plain = std::get_if<wire::MarketDepth>(&item)) {
    position = plain->position;
  }
  return admit(position);
}

bool DepthRoute::admit(int position) noexcept {
  if (position >= 0 && position < num_rows_) return true;
  ++dropped_rows_;
  return false;
}

void DepthRoute::on_end() {
  if (dropped_rows_ == 0) return;
  log()->warn("Dropped {} depth rows of request {} at positions outside 0..{}", dropped_rows_,
              request_id(), num_rows_ - 1);
}

namespace {

// The scratch row of the kind wanted, made only when it held another kind: the decode writes
// every field, and the row of the million before it is overwritten rather than made anew.
template <class Row>
Row& scratch_row(DepthItem& scratch) {
  if (auto* row = std::get_if<Row>(&scratch)) return *row;
  return scratch.emplace<Row>();
}

}  // namespace

Route::Row DepthRoute::on_depth_row(wire::Frame frame, const wire::DepthRowHead& head,
                                    int server_version) {
  if (phase() == Phase::Ended) return Row::Declined;
  if (head.message_id == wire::incoming::MARKET_DEPTH_L2) {
    // The market maker stays in the frame until the sink copies it into its record.
    auto& row = scratch_row<wire::MarketDepthL2>(scratch_);
    std::string_view name;
    if (!wire::decode_depth_row(frame, head, server_version, row, name)) return Row::Declined;
    if (name.size() > kNameLimit) note_cut(cut_text(name, kNameLimit));
    if (!admit(row.position)) return Row::Taken;
    return offer_or_full(scratch_, name, row.market_maker);
  }
  auto& row = scratch_row<wire::MarketDepth>(scratch_);
  if (!wire::decode_depth_row(frame, head, server_version, row)) return Row::Declined;
  if (!admit(row.position)) return Row::Taken;
  return offer_or_full(scratch_);
}

DepthItem DepthRoute::error_item(const wire::ErrMsg& error) const {
  if (error.code >= 2100 && error.code <= 2199) return Notice{error.code, error.text};
  return tws_error(error.code, error.text);
}

void DepthRoute::send_cancel(Connection& connection) {
  if (auto sent =
          connection.send(wire::CancelMktDepth{request_id(), smart_depth_}, "CANCEL_MKT_DEPTH");
      !sent) {
    log()->debug("{}", sent.error().text);
  }
}

void TickRoute::on_message(wire::ServerMessage& message) {
  if (auto* tick = std::get_if<wire::TickByTick>(&message); tick && tick->is_trade()) {
    // Both are cut, whichever was long.
    const bool name_cut = cut_text(tick->exchange, kNameLimit);
    const bool text_cut = cut_text(tick->special_conditions, kTextLimit);
    note_cut(name_cut || text_cut);
    TickItem item{std::move(*tick)};
    offer(item);
  }
}

TickItem TickRoute::error_item(const wire::ErrMsg& error) const {
  return tws_error(error.code, error.text);
}

void TickRoute::send_cancel(Connection& connection) {
  if (auto sent =
          connection.send(wire::CancelTickByTickData{request_id()}, "CANCEL_TICK_BY_TICK_DATA");
      !sent) {
    log()->debug("{}", sent.error().text);
  }
}

void ContractDetailsRoute::on_message(wire::ServerMessage& message) {
  if (done_) return;
  if (auto* match = std::get_if<wire::ContractData>(&message)) {
    if (!matches_.empty()) return;
    bool cut = false;
    for (std::string wire::ContractData::*text :
         {&wire::ContractData::long_name, &wire::ContractData::industry,
          &wire::ContractData::category, &wire::ContractData::subcategory,
          &wire::ContractData::trading_hours, &wire::ContractData::liquid_hours,
          &wire::ContractData::valid_exchanges, &wire::ContractData::order_types,
          &wire::ContractData::market_rule_ids}) {
      cut |= cut_text((*match).*text, kTextLimit);
    }
    if (cut)
      log()->warn("Over-long contract-details texts from TWS are cut to {} bytes", kTextLimit);
    matches_.push_back(std::move(*match));
  } else if (std::holds_alternative<wire::ContractDataEnd>(message)) {
    finish();
  }
}

void ContractDetailsRoute::on_error(const wire::ErrMsg& error) {
  if (done_) return;
  if (error.code >= 2100 && error.code <= 2199) {
    log()->debug("TWS notice {} for a contract-details request: {}", error.code, error.text);
    return;
  }
  error_ = tws_error(error.code, error.text);
  finish();
}

void ContractDetailsRoute::on_closed(const Error& why) {
  if (done_) return;
  error_ = why;
  finish();
}

void ContractDetailsRoute::park_done_wait(WaitHandler handler) {
  auto slot = handler.get_cancellation_slot();
  done_wait_.park(std::move(handler), executor_);
  if (done_) return done_wait_.complete({});
  // The owner awaits this for as long as TWS takes: its cancellation must end the wait. The hook
  // runs on the strand (where co_spawn delivers cancellation), and the owner holds the route.
  async::install_cancellation(
      slot, [this] { done_wait_.complete(boost::asio::error::operation_aborted); });
}

Result<std::vector<wire::ContractData>> ContractDetailsRoute::take_result() {
  if (error_) return *error_;
  return std::move(matches_);
}

void ContractDetailsRoute::finish() {
  done_ = true;
  done_wait_.complete({});
}

}  // namespace varnel::ibkr::detail
