// The owners of request ids: what each kind of request does with the messages routed to it.
#include "connection.hpp"
#include "log.hpp"

namespace varnel::ibkr::detail {

bool keeps_subscription(int code) noexcept {
  return (code >= 2100 && code <= 2199) || code == 317 || code == 10090 || code == 10167;
}

void DepthState::on_message(wire::ServerMessage& message) {
  if (auto* row = std::get_if<wire::MarketDepthL2>(&message)) {
    push(DepthItem{std::move(*row)});
  } else if (auto* plain = std::get_if<wire::MarketDepth>(&message)) {
    push(DepthItem{std::move(*plain)});
  }
}

bool DepthState::on_depth_row(wire::Frame frame, int message_id, int server_version) {
  if (message_id == wire::incoming::MARKET_DEPTH_L2) {
    return push_decoded<wire::MarketDepthL2>(frame, server_version);
  }
  return push_decoded<wire::MarketDepth>(frame, server_version);
}

DepthItem DepthState::error_item(const wire::ErrMsg& error) const {
  if (error.code >= 2100 && error.code <= 2199) return Notice{error.code, error.text};
  return tws_error(error.code, error.text);
}

void DepthState::send_cancel(Connection& connection) {
  if (auto sent = connection.send(wire::CancelMktDepth{request_id(), smart_depth_},
                                  "CANCEL_MKT_DEPTH");
      !sent) {
    log()->debug("{}", sent.error().text);
  }
}

void TickState::on_message(wire::ServerMessage& message) {
  if (auto* tick = std::get_if<wire::TickByTick>(&message); tick && tick->is_trade()) {
    push(TickItem{std::move(*tick)});
  }
}

TickItem TickState::error_item(const wire::ErrMsg& error) const {
  return tws_error(error.code, error.text);
}

void TickState::send_cancel(Connection& connection) {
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
