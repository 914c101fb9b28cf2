#include "connection.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "log.hpp"
#include "varnel/ibkr/duration_text.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr_wire/handshake.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::detail {
namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// A flood's rows are ~40 bytes: a larger read means fewer system calls and wake-ups per row, and
// the buffer stays bounded by one chunk plus one frame.
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr const char* kRejecting = "The server may be rejecting connections from this host: ";
constexpr std::size_t kHandshakeSkipFrames = 16;
constexpr std::size_t kHandshakeSkipBytes = 64 * 1024;

// Connection-wide codes that mean something is broken (the rest are progress notices).
bool is_connection_warning(int code) noexcept {
  switch (code) {
    case 1100: case 1101: case 1300: case 2103: case 2110: return true;
    default: return false;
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
          return -1;
        }
      },
      message);
}

}  // namespace

Connection::Connection(asio::any_io_executor io, asio::any_io_executor strand,
                       ConnectOptions options)
    : io_(std::move(io)),
      strand_(strand),
      options_(options),
      socket_(strand),
      heartbeat_timer_(strand) {}

namespace {

// A deadline over one phase of the start: when it passes, the socket (and a name lookup) is
// closed, so the phase's pending operation fails and the start reports `expired`.
struct Deadline {
  asio::steady_timer timer;
  tcp::resolver* resolver = nullptr;
  bool armed = false;
  bool expired = false;
};

void arm(const std::shared_ptr<Deadline>& deadline, std::chrono::milliseconds limit,
         tcp::socket& socket, std::shared_ptr<Connection> keep) {
  deadline->armed = true;
  deadline->timer.expires_after(limit);
  // Runs on the strand: a disarm before it runs (even after the expiry) wins.
  deadline->timer.async_wait([deadline, &socket, keep = std::move(keep)](boost::system::error_code ec) {
    if (ec || !deadline->armed) return;
    deadline->expired = true;
    if (deadline->resolver != nullptr) deadline->resolver->cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  });
}

void disarm(Deadline& deadline) {
  deadline.armed = false;
  deadline.timer.cancel();
}

// Disarms when the start ends whichever way: a cancel that lands between two steps ends the
// coroutine with an exception at its next co_await, and an armed timer would keep the connection
// (and its I/O context) alive until the limit.
struct DisarmAtExit {
  explicit DisarmAtExit(Deadline& d) noexcept : deadline(d) {}
  DisarmAtExit(const DisarmAtExit&) = delete;
  DisarmAtExit& operator=(const DisarmAtExit&) = delete;
  ~DisarmAtExit() { disarm(deadline); }
  Deadline& deadline;
};

}  // namespace

Connection::~Connection() { close_socket(); }

awaitable<Result<void>> Connection::open(std::string address, int client_id) {
  address_ = std::move(address);
  client_id_ = client_id;
  const auto colon = address_.rfind(':');
  if (colon == std::string::npos) {
    co_return Error{make_error_code(Errc::BadAddress),
                    fmt::format("TWS address \"{}\" is not host:port", address_)};
  }
  std::string host = address_.substr(0, colon);
  const std::string port = address_.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  // No name holds blanks: refuse it here rather than send it to a name server.
  if (host.find_first_of(" \t\r\n") != std::string::npos) {
    co_return Error{make_error_code(asio::error::host_not_found),
                    fmt::format("Could not resolve the TWS address \"{}\": the host name holds blanks",
                                address_)};
  }
  const auto deadline = std::make_shared<Deadline>(Deadline{asio::steady_timer(strand_)});
  tcp::resolver resolver(strand_);
  const DisarmAtExit disarm_at_exit{*deadline};  // before the resolver goes, which it points to
  deadline->resolver = &resolver;
  arm(deadline, options_.connect_timeout, socket_, shared_from_this());
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, port, kAsTuple);
  deadline->resolver = nullptr;
  // A name lookup does not take per-operation cancellation: a cancel that came meanwhile is
  // only recorded in the coroutine's state, and is honoured here.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    disarm(*deadline);
    co_return io_error(asio::error::operation_aborted,
                       fmt::format("Could not connect to TWS at {}", address_));
  }
  if (resolve_ec) {
    disarm(*deadline);
    if (deadline->expired) {
      co_return Error{make_error_code(Errc::TimedOut),
                      fmt::format("Could not resolve the TWS address \"{}\": no answer within {}",
                                  address_, duration_text(options_.connect_timeout))};
    }
    co_return io_error(resolve_ec, fmt::format("Could not resolve the TWS address \"{}\"", address_));
  }
  auto [connect_ec, endpoint] = co_await asio::async_connect(socket_, endpoints, kAsTuple);
  disarm(*deadline);
  if (connect_ec) {
    close_socket();
    if (deadline->expired) {
      co_return Error{make_error_code(Errc::TimedOut),
                      fmt::format("Could not connect to TWS at {}: no answer within {}", address_,
                                  duration_text(options_.connect_timeout))};
    }
    co_return io_error(connect_ec, fmt::format("Could not connect to TWS at {}", address_));
  }
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);

  state_ = State::handshake;
  arm(deadline, options_.handshake_timeout, socket_, shared_from_this());
  Result<void> result = co_await handshake(client_id);
  disarm(*deadline);
  if (!result && deadline->expired) {
    result = Error{make_error_code(Errc::TimedOut),
                   fmt::format("TWS at {} did not complete the API handshake within {} ({}); is "
                               "the API connection accepted in TWS?",
                               address_, duration_text(options_.handshake_timeout),
                               server_version_ == 0 ? "no reply to the opening"
                                                    : "no NEXT_VALID_ID after START_API")};
  }
  if (!result) {
    state_ = State::closed;
    close_socket();
    co_return result;
  }
  state_ = State::ready;
  last_heard_ = std::chrono::steady_clock::now();
  asio::co_spawn(strand_, read_loop(shared_from_this()), asio::detached);
  if (options_.heartbeat_idle.count() > 0) {
    asio::co_spawn(strand_, heartbeat(shared_from_this()), asio::detached);
  }
  co_return Result<void>{};
}

awaitable<Result<wire::Frame>> Connection::next_frame_in_handshake() {
  for (;;) {
    auto frame = framer_.next();
    if (frame.has_error()) {
      co_return Error{frame.error().code,
                      fmt::format("Reading the handshake from TWS at {} failed: {}", address_,
                                  frame.error().message())};
    }
    if (frame->has_value()) co_return **frame;
    const auto space = framer_.prepare(kReadChunk);
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), kAsTuple);
    framer_.commit(n);
    // A server that turns us away just closes: cleanly (eof) or with unread bytes (reset).
    if (ec == asio::error::eof) {
      co_return Error{make_error_code(Errc::EarlyEof), std::string(kRejecting) + "early eof"};
    }
    if (ec == asio::error::connection_reset) {
      co_return Error{make_error_code(Errc::EarlyEof),
                      std::string(kRejecting) + "early eof (connection reset by peer)"};
    }
    if (ec) co_return io_error(ec, fmt::format("Reading the handshake from TWS at {} failed", address_));
  }
}

awaitable<Result<void>> Connection::handshake(int client_id) {
  std::string out;
  if (auto hello = wire::encode_client_hello(out, wire::ClientHello{}); !hello) {
    co_return Error{hello.error().code, "Encoding the TWS opening failed: " + hello.error().message()};
  }
  if (auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(out), kAsTuple); ec) {
    co_return io_error(ec, fmt::format("Writing to TWS at {} failed", address_));
  }

  Result<wire::Frame> frame = co_await next_frame_in_handshake();
  // Older TWS versions send a frame or so ahead of the reply, which alone has two fields; IB's
  // own Python client skips them too. A bounded number: a peer that talks without end is no TWS.
  std::size_t skipped_frames = 0;
  std::size_t skipped_bytes = 0;
  while (frame && std::count(frame->payload.begin(), frame->payload.end(), '\0') != 2) {
    ++skipped_frames;
    skipped_bytes += frame->payload.size();
    if (skipped_frames > kHandshakeSkipFrames || skipped_bytes > kHandshakeSkipBytes) {
      co_return Error{make_error_code(Errc::BadHandshake),
                      fmt::format("TWS at {} sent {} frames ({} bytes) and no handshake reply",
                                  address_, skipped_frames, skipped_bytes)};
    }
    log()->debug("Skipped a frame of {} bytes from TWS at {} ahead of its handshake reply",
                 frame->payload.size(), address_);
    frame = co_await next_frame_in_handshake();
  }
  if (!frame) co_return frame.error();
  const auto reply = wire::decode_handshake_reply(*frame);
  if (!reply) {
    co_return Error{reply.error().code,
                    fmt::format("TWS at {} sent an unreadable handshake reply: {}", address_,
                                reply.error().message())};
  }
  if (!wire::is_supported_version(reply->server_version)) {
    co_return Error{make_error_code(Errc::UnsupportedServerVersion),
                    fmt::format("TWS at {} answered with server version {}, outside the supported "
                                "range {}..{}",
                                address_, reply->server_version, wire::kMinClientVersion,
                                wire::kMaxClientVersion)};
  }
  server_version_ = reply->server_version;
  log()->debug("TWS at {} speaks server version {} (connection time {})", address_, server_version_,
               reply->connection_time);

  out.clear();
  if (auto start = wire::encode(out, wire::StartApi{client_id, {}}, server_version_); !start) {
    co_return Error{start.error().code, "Encoding START_API failed: " + start.error().message()};
  }
  if (auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(out), kAsTuple); ec) {
    co_return io_error(ec, fmt::format("Writing to TWS at {} failed", address_));
  }

  // Ready only with NEXT_VALID_ID: requests sent before it may be dropped by TWS.
  for (;;) {
    frame = co_await next_frame_in_handshake();
    if (!frame) co_return frame.error();
    auto message = wire::decode_server_message(*frame, server_version_);
    if (!message) continue;  // the codec has logged it
    if (std::holds_alternative<wire::NextValidId>(*message)) co_return Result<void>{};
    if (const auto* error = std::get_if<wire::ErrMsg>(&*message)) {
      if (error->code == 326) co_return tws_error(error->code, error->text);
      if (error->id < 0) on_connection_error(*error);
    }
  }
}

awaitable<void> Connection::read_loop(std::shared_ptr<Connection> self) {
  Connection& c = *self;
  for (;;) {
    // Frames left over from the handshake come first, then one socket read at a time.
    // The one back-pressure rule: a route whose consumer has no room gets nothing more, and the
    // socket is not read, until it has.
    while (const std::shared_ptr<Route> full = c.dispatch_buffered()) {
      c.flush_routes();
      const auto wait = [&full](WaitHandler handler) { full->async_wait_room(std::move(handler)); };
      auto until_room_or_close = asio::bind_cancellation_slot(c.reader_stop_.slot(), kAsTuple);
      c.waiting_for_room_ = true;
      co_await asio::async_initiate<decltype(until_room_or_close), WaitSignature>(
          wait, until_room_or_close);
      c.waiting_for_room_ = false;
      c.last_heard_ = std::chrono::steady_clock::now();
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
      switch_run(it->second.get());
      switch (it->second->on_depth_row(frame, head, server_version_)) {
        case Route::Row::Taken: return nullptr;
        case Route::Row::Full: return it->second;
        case Route::Row::Declined: break;
      }
    }
  }
  return dispatch_message(frame);
}

std::shared_ptr<Route> Connection::dispatch_buffered() {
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
  switch_run(it != routes_.end() ? it->second.get() : nullptr);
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
  run_route_ = nullptr;
  for (auto& [id, route] : routes_) route->flush();
}

void Connection::switch_run(Route* next) {
  if (run_route_ != nullptr && run_route_ != next) run_route_->flush();
  run_route_ = next;
}

void Connection::forget_if_done(int request_id) {
  if (Route* r = route_of(request_id); r != nullptr && r->done()) release(request_id);
}

void Connection::route(wire::ServerMessage& message) {
  if (auto* error = std::get_if<wire::ErrMsg>(&message)) {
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
    const int id = barriers_.front();
    barriers_.pop_front();
    if (id == kHeartbeatProbe) return;  // any byte counts as the answer (last_heard_)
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

awaitable<void> Connection::heartbeat(std::shared_ptr<Connection> self) {
  Connection& c = *self;
  using Clock = std::chrono::steady_clock;
  const auto wait_until = [&c](Clock::time_point when) -> awaitable<bool> {
    c.heartbeat_timer_.expires_at(when);
    auto [ec] = co_await c.heartbeat_timer_.async_wait(kAsTuple);
    co_return !ec && c.state_ == State::ready;
  };
  // A server that is heard from, or that we are not listening to (a full queue), is alive.
  const auto heard_since = [&c](Clock::time_point since) {
    return c.waiting_for_room_ || c.last_heard_ > since;
  };
  for (;;) {
    if (!co_await wait_until(c.last_heard_ + c.options_.heartbeat_idle)) co_return;
    if (c.waiting_for_room_) c.last_heard_ = Clock::now();  // next look: a whole idle time on
    if (heard_since(Clock::now() - c.options_.heartbeat_idle)) continue;
    const Clock::time_point probe = Clock::now();
    if (!c.send(wire::ReqCurrentTime{}, "REQ_CURRENT_TIME")) co_return;
    c.barriers_.push_back(kHeartbeatProbe);
    if (!co_await wait_until(probe + c.options_.heartbeat_late)) co_return;
    if (heard_since(probe)) continue;
    c.broadcast_notice(wire::ErrMsg{-1, kHeartbeatLate,
                                    fmt::format("No answer from TWS at {} for {}", c.address_,
                                                duration_text(c.options_.heartbeat_late)),
                                    "", 0});
    if (!co_await wait_until(probe + c.options_.heartbeat_answer)) co_return;
    if (!heard_since(probe)) {
      c.close_now(Error{make_error_code(Errc::ConnectionLost),
                        fmt::format("Connection to IBKR at {} lost: no answer to the heartbeat "
                                    "within {}",
                                    c.address_, duration_text(c.options_.heartbeat_answer))});
      co_return;
    }
    c.broadcast_notice(wire::ErrMsg{-1, kHeartbeatAnswered,
                                    fmt::format("TWS at {} answers again", c.address_), "", 0});
  }
}

void Connection::add_route(int request_id, std::shared_ptr<Route> route) {
  routes_[request_id] = std::move(route);
}

void Connection::send_barrier(int request_id) {
  if (send(wire::ReqCurrentTime{}, "REQ_CURRENT_TIME")) barriers_.push_back(request_id);
}

void Connection::release(int request_id) {
  const auto it = routes_.find(request_id);
  if (it == routes_.end()) return;
  const std::shared_ptr<Route> route = std::move(it->second);
  routes_.erase(it);
  if (run_route_ == route.get()) {
    route->flush();
    run_route_ = nullptr;
  }
  if (state_ == State::ready) route->send_cancel(*this);
  route->on_released();
}

void Connection::start_writer() {
  if (writing_ || out_.empty()) return;
  writing_ = true;
  asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
}

awaitable<void> Connection::write_loop(std::shared_ptr<Connection> self) {
  Connection& c = *self;
  std::string chunk;
  while (!c.out_.empty() && (c.state_ == State::ready || c.state_ == State::closing)) {
    chunk.clear();
    chunk.swap(c.out_);
    auto [ec, n] = co_await asio::async_write(c.socket_, asio::buffer(chunk), kAsTuple);
    if (ec) {
      c.writing_ = false;
      c.close_now(io_error(ec, fmt::format("Connection to IBKR at {} lost: writing failed", c.address_)));
      co_return;
    }
  }
  c.writing_ = false;
  if (c.state_ == State::closing) {
    c.close_now(client_error(Errc::NotConnected, "The client was released"));
  }
}

void Connection::shutdown() {
  if (state_ != State::ready) return;
  state_ = State::closing;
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
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace varnel::ibkr::detail
