// The owners of request ids: what each kind of request does with the messages routed to it.
#include "connection.hpp"
#include "log.hpp"

#include <boost/asio/system_executor.hpp>

namespace varnel::ibkr::detail {

bool keeps_subscription(int code) noexcept {
  return (code >= 2100 && code <= 2199) || code == 317 || code == 10090 || code == 10167;
}

void Route::async_wait_room(WaitHandler handler) {
  ParkedWait now;
  // Only a full route is waited for; one that is never full has room at once.
  now.park(std::move(handler), boost::asio::any_io_executor(boost::asio::system_executor()));
  now.complete({});
}

void DepthRoute::on_message(wire::ServerMessage& message) {
  if (auto* row = std::get_if<wire::MarketDepthL2>(&message)) {
    DepthItem item{std::move(*row)};
    offer(item);
  } else if (auto* plain = std::get_if<wire::MarketDepth>(&message)) {
    DepthItem item{std::move(*plain)};
    offer(item);
  }
}

Route::Row DepthRoute::on_depth_row(wire::Frame frame, int message_id, int server_version) {
  if (phase() == Phase::Ended) return Row::Declined;
  const bool decoded =
      message_id == wire::incoming::MARKET_DEPTH_L2
          ? wire::decode_depth_row(frame, server_version, scratch_.emplace<wire::MarketDepthL2>())
          : wire::decode_depth_row(frame, server_version, scratch_.emplace<wire::MarketDepth>());
  if (!decoded) return Row::Declined;
  return offer_or_full(scratch_);
}

DepthItem DepthRoute::error_item(const wire::ErrMsg& error) const {
  if (error.code >= 2100 && error.code <= 2199) return Notice{error.code, error.text};
  return tws_error(error.code, error.text);
}

void DepthRoute::send_cancel(Connection& connection) {
  if (auto sent = connection.send(wire::CancelMktDepth{request_id(), smart_depth_},
                                  "CANCEL_MKT_DEPTH");
      !sent) {
    log()->debug("{}", sent.error().text);
  }
}

void TickRoute::on_message(wire::ServerMessage& message) {
  if (auto* tick = std::get_if<wire::TickByTick>(&message); tick && tick->is_trade()) {
    TickItem item{std::move(*tick)};
    offer(item);
  }
}

TickItem TickRoute::error_item(const wire::ErrMsg& error) const {
  return tws_error(error.code, error.text);
}

void TickRoute::send_cancel(Connection& connection) {
  if (auto sent = connection.send(wire::CancelTickByTickData{request_id()},
                                  "CANCEL_TICK_BY_TICK_DATA");
      !sent) {
    log()->debug("{}", sent.error().text);
  }
}

void ContractDetailsRoute::on_message(wire::ServerMessage& message) {
  if (done_) return;
  if (auto* match = std::get_if<wire::ContractData>(&message)) {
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
  done_wait_.park(std::move(handler), executor_);
  if (done_) done_wait_.complete({});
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
