// The protocol's side of a request: a stream's phases and the contract-details request.
#include <boost/asio/system_executor.hpp>

#include "connection.hpp"
#include "log.hpp"
#include "varnel/ibkr/error_codes.hpp"

namespace varnel::ibkr {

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

void Route::async_wait_room(async::WaitHandler handler) {
  async::ParkedWait now;
  // Only a full route is waited for; one that is never full has room at once.
  now.park(std::move(handler), boost::asio::any_io_executor(boost::asio::system_executor()));
  now.complete({});
}

void StreamRoute::park_start_wait(async::WaitHandler handler) {
  start_wait_.park(std::move(handler), io_);
  if (phase_ != Phase::Requesting) start_wait_.complete({});
}

void StreamRoute::on_error(const wire::ErrMsg& error) {
  if (phase_ == Phase::Ended) return;
  const bool ends = !keeps_subscription(error.code);
  if (phase_ == Phase::Requesting && ends) return refuse(tws_error(error.code, error.text));
  if (phase_ == Phase::Requesting) started();
  const Error what = tws_error(error.code, error.text);
  on_notice(what, error.text);
  if (ends) finish(&what);
}

void StreamRoute::on_barrier() {
  if (phase_ == Phase::Requesting) started();
}

void StreamRoute::on_connection_notice(const wire::ErrMsg& notice) {
  // A stream not yet taken has nothing to pause; its first items say where it stands.
  if (phase_ != Phase::Streaming) return;
  on_notice(tws_error(notice.code, notice.text), notice.text);
}

void StreamRoute::on_closed(const Error& why) {
  if (phase_ == Phase::Ended) return;
  if (phase_ == Phase::Requesting) return refuse(why);
  on_notice(why, why.text);
  finish(&why);
}

void StreamRoute::on_released() {
  if (phase_ == Phase::Requesting) return refuse(client_error(Errc::NotConnected, "released"));
  if (phase_ == Phase::Ended) return;
  finish(nullptr);
}

void StreamRoute::send_cancel(detail::Connection& connection) {
  const auto sent =
      cancel_ == Cancel::TickByTick
          ? connection.send(wire::CancelTickByTickData{request_id_}, "CANCEL_TICK_BY_TICK_DATA")
          : connection.send(wire::CancelMktDepth{request_id_, cancel_ == Cancel::SmartMarketDepth},
                            "CANCEL_MKT_DEPTH");
  if (!sent) detail::log()->debug("{}", sent.error().text);
}

void StreamRoute::note_cut(bool cut) {
  if (!cut || cut_noted_) return;
  cut_noted_ = true;
  detail::log()->warn(
      "Over-long texts from TWS for request {} are cut (names to {} bytes, other texts to {})",
      request_id_, kNameLimit, kTextLimit);
}

void StreamRoute::started() {
  phase_ = Phase::Streaming;
  on_started();
  start_wait_.complete({});
}

void StreamRoute::refuse(Error why) {
  phase_ = Phase::Ended;
  on_refused(why);
  refusal_ = std::move(why);
  start_wait_.complete({});
}

void StreamRoute::finish(const Error* why) {
  phase_ = Phase::Ended;
  flush();
  on_ended(why);
  start_wait_.complete({});
}

}  // namespace varnel::ibkr

namespace varnel::ibkr::detail {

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
