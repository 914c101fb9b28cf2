/*
 * Opens the loopback port and runs one coroutine that turns each accepted socket into a Session.
 * The state shared with the sessions sits in a ServerShared held by shared_ptr, so the accept loop
 * can finish even after the Server is gone. That state lists the sessions weakly; they keep
 * themselves alive through their own coroutines. stop() uses the list to end those still running.
 */
#include "server.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "session.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<ServerShared> shared) {
  for (;;) {
    auto [ec, socket] = co_await shared->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Tested before the error, so that a socket accepted just as stop() ran is dropped and not
    // served.
    if (shared->stopping) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: say so, and do not spin.
      spdlog::warn("accept failed: {}", ec.message());
      asio::steady_timer pause(shared->acceptor.get_executor(), std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The number grows with each accepted connection; Session compares it with the count of
    // connections to close in the handshake.
    auto session = std::make_shared<Session>(std::move(socket), shared, ++shared->accepted);
    // Forget sessions that have ended, so a long run does not grow the list.
    std::erase_if(shared->sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
    shared->sessions.push_back(session);
    Session::start(session);
  }
}

}  // namespace

Server::Server(asio::io_context& io, SimOptions options)
    : shared_(std::make_shared<ServerShared>(io, std::move(options))) {}

Server::~Server() = default;

void Server::start() {
  const auto port = static_cast<std::uint16_t>(shared_->options.port);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto& acceptor = shared_->acceptor;
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Has to be set before bind, so that a restart can take the port while old connections are still
  // in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
  }
  asio::co_spawn(acceptor.get_executor(), accept_loop(shared_), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::error("accept loop failed: {}", ex.what());
    }
  });
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  return shared_->acceptor.local_endpoint(ec).port();
}

void Server::stop() {
  if (shared_->stopping) return;
  // Set before the acceptor closes, so the accept loop finds it when its pending accept returns.
  shared_->stopping = true;
  boost::system::error_code ec;
  shared_->acceptor.close(ec);
  for (auto& weak : shared_->sessions) {
    if (auto session = weak.lock()) session->finish();
  }
  shared_->sessions.clear();
  shared_->dump.write();
}

}  // namespace varnel::sim
