// The opening of a connection: the TCP connect (name lookup included) and the API handshake up
// to NEXT_VALID_ID, each raced against its deadline; then the reader and the heartbeat start.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "connection.hpp"
#include "log.hpp"
#include "varnel/async/with_deadline.hpp"
#include "varnel/ibkr/duration_text.hpp"
#include "varnel/ibkr_wire/handshake.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::detail {
namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

namespace {

constexpr const char* kRejecting = "The server may be rejecting connections from this host: ";
constexpr std::size_t kHandshakeSkipFrames = 16;
constexpr std::size_t kHandshakeSkipBytes = 64 * 1024;

using Endpoints = std::vector<tcp::endpoint>;

// A name lookup that a per-operation cancel ends. Asio's resolver takes no per-operation
// cancellation, so a race against its deadline would wait for the name server; resolver.cancel()
// aborts a lookup still queued for the resolver's thread at once. One already inside the system
// resolver still ends only when that returns (its own timeout), and the race waits for it.
auto lookup(tcp::resolver& resolver, const std::string& host, const std::string& port) {
  using Signature = void(boost::system::error_code, tcp::resolver::results_type);
  return asio::async_initiate<decltype(asio::deferred), Signature>(
      [&resolver](auto handler, const std::string& name, const std::string& service) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([&resolver](asio::cancellation_type) { resolver.cancel(); });
        }
        resolver.async_resolve(name, service, std::move(handler));
      },
      asio::deferred, host, port);
}

// A numeric address and port as they are: they need no lookup (the usual 127.0.0.1).
std::optional<tcp::endpoint> numeric_endpoint(const std::string& host, const std::string& port) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  std::uint16_t number = 0;
  const auto [end, parsed] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec || parsed != std::errc{} || end != port.data() + port.size()) return std::nullopt;
  return tcp::endpoint(ip, number);
}

}  // namespace

Connection::~Connection() {
  close_socket();
}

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
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);

  // No name holds blanks: refuse it here rather than send it to a name server.
  if (host.find_first_of(" \t\r\n") != std::string::npos) {
    co_return Error{
        make_error_code(asio::error::host_not_found),
        fmt::format("Could not resolve the TWS address \"{}\": the host name holds blanks",
                    address_)};
  }
  // One deadline for the name lookup and the connect together.
  asio::steady_timer deadline(strand_, options_.connect_timeout);
  // Outlives every race here: a lookup's cancel hook refers to it.
  tcp::resolver resolver(strand_);
  Endpoints endpoints;
  if (auto numeric = numeric_endpoint(host, port)) {
    endpoints.push_back(*numeric);
  } else {
    auto lookup_op = lookup(resolver, host, port);
    auto resolved = co_await async::with_deadline(lookup_op, deadline);
    // A cancel that came during the lookup may have found nothing to cancel: honour it here.
    if ((co_await asio::this_coro::cancellation_state).cancelled() !=
        asio::cancellation_type::none) {
      co_return io_error(asio::error::operation_aborted,
                         fmt::format("Could not connect to TWS at {}", address_));
    }
    if (!resolved) {
      co_return Error{make_error_code(Errc::TimedOut),
                      fmt::format("Could not resolve the TWS address \"{}\": no answer within {}",
                                  address_, duration_text(options_.connect_timeout))};
    }
    auto& [resolve_ec, results] = *resolved;
    if (resolve_ec) {
      co_return io_error(resolve_ec,
                         fmt::format("Could not resolve the TWS address \"{}\"", address_));
    }
    endpoints.assign(results.begin(), results.end());
  }
  auto connect_op = asio::async_connect(socket_, endpoints, asio::deferred);
  auto connected = co_await async::with_deadline(connect_op, deadline);
  if (!connected || std::get<0>(*connected)) {
    close_socket();
    if (!connected) {
      co_return Error{make_error_code(Errc::TimedOut),
                      fmt::format("Could not connect to TWS at {}: no answer within {}", address_,
                                  duration_text(options_.connect_timeout))};
    }
    co_return io_error(std::get<0>(*connected),
                       fmt::format("Could not connect to TWS at {}", address_));
  }
  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);

  state_ = State::handshake;
  deadline.expires_after(options_.handshake_timeout);
  auto handshake_op = asio::co_spawn(strand_, handshake(client_id), asio::deferred);
  auto shaken = co_await async::with_deadline(handshake_op, deadline);
  Result<void> result = Result<void>{};
  if (!shaken) {
    result = Error{make_error_code(Errc::TimedOut),
                   fmt::format("TWS at {} did not complete the API handshake within {} ({}); is "
                               "the API connection accepted in TWS?",
                               address_, duration_text(options_.handshake_timeout),
                               server_version_ == 0 ? "no reply to the opening"
                                                    : "no NEXT_VALID_ID after START_API")};
  } else {
    auto& [failure, handshake_result] = *shaken;
    if (failure) std::rethrow_exception(failure);  // a cancel between two of its steps
    result = std::move(handshake_result);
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
    auto [ec, n] =
        co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), kAsTuple);
    framer_.commit(n);
    // A server that turns us away just closes: cleanly (eof) or with unread bytes (reset).
    if (ec == asio::error::eof) {
      co_return Error{make_error_code(Errc::EarlyEof), std::string(kRejecting) + "early eof"};
    }
    if (ec == asio::error::connection_reset) {
      co_return Error{make_error_code(Errc::EarlyEof),
                      std::string(kRejecting) + "early eof (connection reset by peer)"};
    }
    if (ec)
      co_return io_error(ec, fmt::format("Reading the handshake from TWS at {} failed", address_));
  }
}

awaitable<Result<void>> Connection::handshake(int client_id) {
  std::string out;
  if (auto hello = wire::encode_client_hello(out, wire::ClientHello{}); !hello) {
    co_return Error{hello.error().code,
                    "Encoding the TWS opening failed: " + hello.error().message()};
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

}  // namespace varnel::ibkr::detail
