#include "session/session.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <varnel/ibkr_wire/versions.hpp>

#include "session/replies.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
namespace wire = varnel::ibkr::wire;
using asio::awaitable;
using namespace detail;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr auto kLinger = std::chrono::seconds(2);

}  // namespace

Session::Session(asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared,
                 int connection_number)
    : socket_(std::move(socket)),
      shared_(std::move(shared)),
      connection_number_(connection_number),
      linger_(socket_.get_executor()),
      request_room_(socket_.get_executor()),
      out_(socket_, *shared_, [this] { wake_waiters(); }),
      streams_(*shared_),
      faults_(*this),
      replay_(*this),
      requests_(*this) {}

void Session::start(const std::shared_ptr<Session>& session) {
  const auto ex = session->socket_.get_executor();
  asio::co_spawn(ex, writer(session),
                 [](std::exception_ptr e) { log_exception(e, "connection writer"); });
  asio::co_spawn(ex, run(session), [](std::exception_ptr e) { log_exception(e, "connection"); });
}

// ------------------------------------------------------------------ connection life

awaitable<void> Session::run(std::shared_ptr<Session> self) {
  co_await self->serve();
  self->finish();
}

awaitable<bool> Session::read_more() {
  // After the end was seen once, a new read would wait for a readiness event that never comes.
  if (read_ended_) co_return false;
  const auto space = framer_.prepare(kReadChunk);
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), kAsTuple);
  framer_.commit(n);
  if (ec) {
    read_ended_ = true;
    if (ec != asio::error::eof && ec != asio::error::operation_aborted) {
      spdlog::info("Connection {}: read failed: {}", connection_number_, ec.message());
    }
    co_return false;
  }
  co_return true;
}

awaitable<void> Session::drain() {
  for (;;) {
    const bool more = co_await read_more();
    if (!more) break;
    framer_ = wire::Framer{};  // what the peer sends now is of no interest
  }
}

awaitable<void> Session::serve() {
  const bool shaken = co_await handshake();
  if (shaken) {
    const bool started = co_await start_session();
    if (started) co_await requests();
  }
  co_await drain();
}

awaitable<bool> Session::handshake() {
  const SimOptions& opts = shared_->options;
  // The opening: "API\0", length, "v<min>..<max>".
  wire::ClientHello hello;
  for (;;) {
    auto got = framer_.next_client_hello();
    if (got.has_error()) {
      spdlog::warn("Connection {}: bad opening, closing: {}", connection_number_,
                   got.error().message());
      begin_close("bad opening");
      co_return false;
    }
    if (got->has_value()) {
      hello = **got;
      break;
    }
    const bool more = co_await read_more();
    if (!more) co_return false;
  }
  if (connection_number_ <= plan().close_in_handshake) {
    spdlog::info("Connection {}: closing during the handshake (--close-in-handshake)",
                 connection_number_);
    begin_close("fault: close in handshake");
    co_return false;
  }
  if (connection_number_ <= plan().stall_handshake) {
    spdlog::info("Connection {}: no handshake reply (--stall-handshake)", connection_number_);
    co_return false;
  }
  version_ = std::min(hello.max_version, opts.server_version);
  if (version_ < hello.min_version || version_ < wire::kMinClientVersion) {
    spdlog::warn(
        "Connection {}: cannot serve the client's range v{}..{} (we speak {}..{}); closing",
        connection_number_, hello.min_version, hello.max_version, wire::kMinClientVersion,
        opts.server_version);
    begin_close("version range");
    co_return false;
  }
  for (int i = 0; i < plan().frames_before_handshake; ++i) {
    append_pre_handshake_frame(out_.frames());
  }
  append_handshake_reply(out_.frames(), version_);
  out_.queued();
  spdlog::info("Connection {}: client offers v{}..{}, serving v{}", connection_number_,
               hello.min_version, hello.max_version, version_);
  co_return true;
}

awaitable<std::optional<wire::ClientMessage>> Session::next_request() {
  for (;;) {
    auto frame = framer_.next();
    if (frame.has_error()) {
      spdlog::warn("Connection {}: {}", connection_number_, frame.error().message());
      if (faults_.silent()) {
        co_await drain();  // a dead gateway does not close either
      } else {
        begin_close("framing error");
      }
      co_return std::nullopt;
    }
    if (!frame->has_value()) {
      const bool more = co_await read_more();
      if (!more) co_return std::nullopt;
      continue;
    }
    auto message = wire::decode_client_message(**frame, version_);
    if (message.has_value()) co_return std::move(*message);
    if (record_) {
      // Current TWS keeps the connection after an unreadable request.
      error(wire::kNoValidId, code::kErrorReading,
            std::string(text::kErrorReading) + message.error().message());
    } else {
      spdlog::warn("Connection {}: dropped a bad message before START_API: {}", connection_number_,
                   message.error().message());
    }
  }
}

awaitable<bool> Session::start_session() {
  const SimOptions& opts = shared_->options;
  // Nothing but START_API counts before the session has started.
  for (;;) {
    auto message = co_await next_request();
    if (!message) co_return false;
    if (const auto* start = std::get_if<wire::StartApi>(&*message)) {
      client_id_ = start->client_id;
      break;
    }
    spdlog::warn("Connection {}: dropped a request sent before START_API", connection_number_);
  }
  if (connection_number_ <= plan().stall_after_start_api) {
    // The client id is not taken, so the client can come back with it at once.
    spdlog::info("Connection {}: nothing after START_API (--stall-after-start-api)",
                 connection_number_);
    co_return false;
  }
  if (!shared_->ids.acquire(client_id_)) {
    spdlog::info("Connection {}: client id {} is in use: 326, then close", connection_number_,
                 client_id_);
    error(wire::kNoValidId, code::kClientIdInUse, text::kClientIdInUse);
    begin_close("client id in use");
    co_return false;
  }
  id_held_ = true;
  record_ = shared_->dump.add_connection(client_id_, version_);
  spdlog::info("Connection {}: client id {} started", connection_number_, client_id_);
  append_managed_accounts(out_.frames(), version_, opts.account);
  append_next_valid_id(out_.frames(), version_, 1);
  error(wire::kNoValidId, code::kMarketDataFarmOk, text::kMarketDataFarmOk);
  error(wire::kNoValidId, code::kHmdsFarmOk, text::kHmdsFarmOk);
  error(wire::kNoValidId, code::kSecDefFarmOk, text::kSecDefFarmOk);
  co_return true;
}

awaitable<void> Session::requests() {
  while (!closing_) {
    // A client that sends requests and reads nothing must not grow the queue: stop reading.
    // A silent connection queues nothing and keeps reading.
    const bool room = co_await wait_for_space();
    if (!room) co_return;
    auto message = co_await next_request();
    if (!message) co_return;
    if (faults_.silent()) {
      spdlog::debug("Connection {}: request ignored (--go-silent-after)", connection_number_);
      continue;
    }
    requests_.handle(*message);
  }
}

awaitable<bool> Session::wait_for_space() {
  while (!closing_ && !faults_.silent() && out_.waiting() >= kRequestHighWater) {
    co_await request_room_.wait();
  }
  co_return !closing_;
}

// ------------------------------------------------------------------ the end

void Session::begin_close(std::string_view why) {
  if (closing_) return;
  closing_ = true;
  spdlog::debug("Connection {}: closing ({})", connection_number_, why);
  streams_.stop_all();
  wake_waiters();
  // Written now, before the peer can see the end of the stream.
  if (record_) shared_->dump_now();
  // A peer that reads nothing would hold the flush below forever: it gets kLinger too.
  linger_.expires_after(kLinger);
  linger_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->finish();
  });
  asio::co_spawn(socket_.get_executor(), closer(shared_from_this()),
                 [](std::exception_ptr e) { log_exception(e, "connection closer"); });
}

awaitable<void> Session::closer(std::shared_ptr<Session> self) {
  co_await self->out_.wait_flushed();
  if (self->finished_) co_return;
  boost::system::error_code ec;
  self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  // Closing while the peer's bytes sit unread would reset the connection and could destroy
  // what we sent; wait for its close instead, but not forever. (Re-arming ends the flush limit.)
  self->linger_.expires_after(kLinger);
  co_await wait(self->linger_);
  self->finish();
}

void Session::close_for_restart() {
  // A restarted TWS remembers nothing: the id and the record are free at once, while what was
  // queued still goes out before the close.
  if (id_held_) shared_->ids.release(client_id_);
  id_held_ = false;
  if (record_) record_->open = false;
  begin_close("restart");
}

void Session::finish() {
  if (finished_) return;
  finished_ = true;
  closing_ = true;
  boost::system::error_code ec;
  socket_.close(ec);
  streams_.stop_all();
  out_.close();
  wake_waiters();
  linger_.cancel();
  faults_.cancel();
  if (id_held_) shared_->ids.release(client_id_);
  id_held_ = false;
  if (record_) {
    record_->open = false;
    shared_->dump_now();
  }
  spdlog::info("Connection {}: closed", connection_number_);
}

// ------------------------------------------------------------------ output

void Session::wake_waiters() {
  request_room_.notify();
  replay_.wake();
  streams_.wake_all();
}

void Session::error(int id, int code, std::string_view text) {
  if (closing_ || faults_.silent()) return;
  append_error(out_.frames(), version_, id, code, text);
  out_.queued();
}

awaitable<void> Session::writer(std::shared_ptr<Session> self) {
  const auto ec = co_await self->out_.write();
  if (!ec) co_return;
  if (!self->finished_) {
    spdlog::info("Connection {}: write failed: {}", self->connection_number_, ec.message());
  }
  self->finish();
}

}  // namespace varnel::sim
