// The running connection: the reader, the routing of every frame to the request that owns it,
// the connection-wide notices and the close (the writer is in writer.cpp).
#include "connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "log.hpp"
#include "varnel/ibkr/duration_text.hpp"
#include "varnel/ibkr/error_codes.hpp"

namespace varnel::ibkr::detail {
namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

namespace {

// Connection-wide codes that mean something is broken (the rest are progress notices).
bool is_connection_warning(int code) noexcept {
  switch (code) {
    case 1100:
    case 1101:
    case 1300:
    case 2103:
    case 2110:
      return true;
    default:
      return false;
  }
}

// The request a message belongs to (an error's too); -1 for messages without one.
int request_id_of(const wire::ServerMessage& message) {
  return std::visit(
      [](const auto& m) -> int {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, wire::ErrMsg>) {
          return m.id;
        } else if constexpr (std::is_same_v<M, wire::MarketDepth> ||
                             std::is_same_v<M, wire::MarketDepthL2> ||
                             std::is_same_v<M, wire::TickByTick> ||
                             std::is_same_v<M, wire::ContractData> ||
                             std::is_same_v<M, wire::ContractDataEnd>) {
          return m.req_id;
        } else {
          // A new message type with a request id has to be listed above, or route() drops it as
          // one that belongs to no request.
          return -1;
        }
      },
      message);
}

}  // namespace

// The strand is copied here, not moved, because the socket and the timer are built from it too.
Connection::Connection(asio::any_io_executor io, asio::any_io_executor strand,
                       ConnectOptions options)
    : io_(std::move(io)),
      strand_(strand),
      options_(options),
      socket_(strand),
      heartbeat_timer_(strand) {}

awaitable<void> Connection::read_loop(std::shared_ptr<Connection> self) {
  Connection& c = *self;
  for (;;) {
    // Frames left over from the handshake come first, then one socket read at a time.
    // The one back-pressure rule: a route whose consumer has no room gets nothing more, and the
    // socket is not read, until it has.
    while (const std::shared_ptr<Route> full = c.dispatch_buffered()) {
      // Has to come before the wait: a consumer not yet woken for the records it already has might
      // never make room.
      c.flush_routes();
      const auto wait = [&full](WaitHandler handler) { full->async_wait_room(std::move(handler)); };
      // close_now() emits reader_stop_ to end this wait. Otherwise a consumer that stopped reading
      // would hold the loop, and with it the connection, for good.
      auto until_room_or_close = asio::bind_cancellation_slot(c.reader_stop_.slot(), kAsTuple);
      c.waiting_for_room_ = true;
      co_await asio::async_initiate<decltype(until_room_or_close), WaitSignature>(
          wait, until_room_or_close);
      c.waiting_for_room_ = false;
      // The socket went unread during the wait, so that time must not count as silence of the
      // server.
      c.last_heard_ = std::chrono::steady_clock::now();
      // While closing, the reader goes on: the write loop is still sending what was queued and
      // calls close_now() afterwards.
      if (c.state_ != State::ready && c.state_ != State::closing) co_return;
    }
    if (c.state_ == State::closed) co_return;  // a broken stream, or a close while dispatching
    c.flush_routes();
    const auto space = c.framer_.prepare(kReadChunk);
    auto [ec, n] =
        co_await c.socket_.async_read_some(asio::buffer(space.data(), space.size()), kAsTuple);
    c.framer_.commit(n);
    c.last_heard_ = std::chrono::steady_clock::now();
    if (ec) {
      // A close from this side makes the read fail too; the state is then already closed, and this
      // call returns without effect.
      c.close_now(Error{make_error_code(Errc::ConnectionLost),
                        fmt::format("Connection to IBKR at {} lost: {}", c.address_,
                                    ec == asio::error::eof ? "TWS closed it" : ec.message())});
      co_return;
    }
  }
}

inline std::shared_ptr<Route> Connection::dispatch(wire::Frame frame) {
  wire::DepthRowHead head;
  if (peek_row_(frame, head)) {
    const auto it = routes_.find(head.request_id);
    if (it != routes_.end()) {
      switch (it->second->on_depth_row(frame, head, server_version_)) {
        case Route::Row::Taken:
          return nullptr;
        case Route::Row::Full:
          return it->second;
        case Route::Row::Declined:
          break;
      }
    }
  }
  return dispatch_message(frame);
}

// Returns the route that lacks room, or null when more bytes are needed or the stream broke;
// read_loop() tells the last two apart by the state.
std::shared_ptr<Route> Connection::dispatch_buffered() {
  // The frame that was turned away goes first, which keeps messages in the order TWS sent them. It
  // stays held if its route is still full.
  if (held_frame_) {
    if (auto full = dispatch(*held_frame_)) return full;
    held_frame_.reset();
  }
  for (;;) {
    auto frame = framer_.next();
    if (frame.has_error()) {
      close_now(Error{frame.error().code, fmt::format("Connection to IBKR at {} lost: {}", address_,
                                                      frame.error().message())});
      return nullptr;
    }
    if (!frame->has_value()) return nullptr;
    if (auto full = dispatch(**frame)) {
      // The framer has already moved past this frame, so it would be lost if it were not kept
      // here.
      held_frame_ = **frame;
      return full;
    }
  }
}

std::shared_ptr<Route> Connection::dispatch_message(wire::Frame frame) {
  auto message = wire::decode_server_message(frame, server_version_);
  if (!message) return nullptr;  // malformed: the codec has logged it, and it is skipped
  const int request_id = request_id_of(*message);
  const auto it = request_id >= 0 ? routes_.find(request_id) : routes_.end();
  if (it != routes_.end() && it->second->full()) return it->second;
  route(*message);
  if (request_id >= 0) forget_if_done(request_id);
  return nullptr;
}

Route* Connection::route_of(int request_id) {
  const auto it = routes_.find(request_id);
  return it == routes_.end() ? nullptr : it->second.get();
}

void Connection::flush_routes() {
  for (auto& [id, route] : routes_) route->flush();
}

void Connection::forget_if_done(int request_id) {
  if (Route* r = route_of(request_id); r != nullptr && r->done()) release(request_id);
}

void Connection::route(wire::ServerMessage& message) {
  if (auto* error = std::get_if<wire::ErrMsg>(&message)) {
    // The cut applies to each text, the warning only to the first, so a stream of long errors does
    // not fill the log.
    if (cut_text(error->text, kTextLimit) && !error_text_cut_noted_) {
      error_text_cut_noted_ = true;
      log()->warn("Over-long error texts from TWS at {} are cut to {} bytes", address_, kTextLimit);
    }
    if (error->id < 0) return on_connection_error(*error);
    if (Route* r = route_of(error->id)) return r->on_error(*error);
    log()->debug("TWS error {} for request {}, which is not open: {}", error->code, error->id,
                 error->text);
    return;
  }
  if (std::holds_alternative<wire::CurrentTime>(message)) {
    if (barriers_.empty()) return;
    // The time answer names no request, so answers are matched by order: with barriers 7, 8 and 9
    // waiting, the next answer belongs to 7.
    const int id = barriers_.front();
    barriers_.pop_front();
    if (id == kHeartbeatProbe) return;  // any byte counts as the answer (last_heard_)
    // The request may have been released while its barrier was out. Its entry is popped all the
    // same, which keeps later answers matched to their own requests.
    if (Route* r = route_of(id)) {
      r->on_barrier();
      // A stream that starts while the connection is paused learns it now: the notice came
      // before it could hear it.
      for (const wire::ErrMsg& pause : pauses_) r->on_connection_notice(pause);
      if (!pauses_.empty()) r->flush();
    }
    return;
  }
  const int id = request_id_of(message);
  if (id < 0) return;  // NEXT_VALID_ID, MANAGED_ACCTS, messages we skip
  if (Route* r = route_of(id)) return r->on_message(message);
  // Rows in flight after a cancel land here.
  log()->trace("message for request {}, which is not open, ignored", id);
}

void Connection::on_connection_error(const wire::ErrMsg& error) {
  const auto level = is_connection_warning(error.code) ? spdlog::level::warn : spdlog::level::info;
  // A peer that repeats a notice in a loop must not fill the log; what it means still counts.
  if (const auto suffix = notice_log_.admit(error.code, std::chrono::steady_clock::now())) {
    log()->log(level, "TWS notice {}: {}{}", error.code, error.text, *suffix);
  }
  if (error.code == 1101) {
    // TWS dropped every market-data subscription; a stream that went on would look alive but
    // stay frozen, so each one ends and its owner asks for it again. Connectivity is back: the
    // streams asked again must not inherit the 1100.
    forget_pauses(PauseFamily::Connectivity, std::nullopt);
    const Error why = tws_error(error.code, error.text);
    flush_routes();
    std::vector<int> ended;
    for (auto& [id, route] : routes_) {
      route->on_data_lost(why);
      if (route->done()) ended.push_back(id);
    }
    for (const int id : ended) release(id);
    return;
  }
  const CodeClass kind = classify(error.code).kind;
  if (kind == CodeClass::Paused || kind == CodeClass::Resumed) broadcast_notice(error);
}

void Connection::forget_pauses(PauseFamily family, std::optional<std::string_view> farm) {
  std::erase_if(pauses_, [&](const wire::ErrMsg& p) {
    return classify(p.code).family == family && (!farm || farm_of(p.text) == *farm);
  });
}

void Connection::broadcast_notice(const wire::ErrMsg& notice) {
  const CodeInfo info = classify(notice.code);
  // Farms pause one by one: a broken farm replaces its own pause, an OK ends its own, and an OK
  // that names no farm ends them all.
  std::optional<std::string_view> farm;
  if (info.family == PauseFamily::MarketDataFarm) farm = farm_of(notice.text);
  if (farm && farm->empty() && info.kind == CodeClass::Resumed) farm.reset();
  forget_pauses(info.family, farm);
  // Bounded: one a family, one a farm, and TWS has a handful of farms.
  if (info.kind == CodeClass::Paused && pauses_.size() < kPauseLimit) pauses_.push_back(notice);
  flush_routes();
  for (auto& [id, route] : routes_) {
    route->on_connection_notice(notice);
    route->flush();
  }
}

void Connection::add_route(int request_id, std::shared_ptr<Route> route) {
  routes_[request_id] = std::move(route);
}

// A failed send must leave no entry behind, or that entry would take the answer meant for the next
// request.
void Connection::send_barrier(int request_id) {
  if (send(wire::ReqCurrentTime{}, "REQ_CURRENT_TIME")) barriers_.push_back(request_id);
}

void Connection::release(int request_id) {
  const auto it = routes_.find(request_id);
  if (it == routes_.end()) return;
  const std::shared_ptr<Route> route = std::move(it->second);
  routes_.erase(it);
  route->flush();
  if (state_ == State::ready) route->send_cancel(*this);
  route->on_released();
}

void Connection::shutdown() {
  if (state_ != State::ready) return;
  state_ = State::closing;
  // A running write loop closes the connection itself after its last chunk.
  if (!writing_) close_now(client_error(Errc::NotConnected, "The client was released"));
}

void Connection::on_closed(std::function<void(const Error&)> hook) {
  if (closed_why_) return hook(*closed_why_);
  closed_hooks_.push_back(std::move(hook));
}

void Connection::close_now(const Error& why) {
  if (state_ == State::closed) return;
  if (state_ == State::closing) {
    log()->info("Disconnected from IBKR at {} (client_id={})", address_, client_id_);
  } else {
    log()->warn("{}", why.text);
  }
  state_ = State::closed;
  close_socket();
  heartbeat_timer_.cancel();
  barriers_.clear();
  // Every request learns the end now; a waiting owner (a start, a lookup) still finds its route
  // and releases it.
  flush_routes();
  for (auto& [id, route] : routes_) route->on_closed(why);
  std::erase_if(routes_, [](const auto& entry) { return entry.second->done(); });
  reader_stop_.emit(asio::cancellation_type::terminal);
  closed_why_ = why;
  for (auto& hook : std::exchange(closed_hooks_, {})) hook(why);
}

void Connection::close_socket() {
  // Shutting down a socket that never connected fails; the close has to follow regardless, so both
  // errors are dropped.
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace varnel::ibkr::detail
