#include "server/server.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <stdexcept>

#include "replay/replay.hpp"
#include "session/session.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kRelistenPause = std::chrono::milliseconds(100);

asio::awaitable<void> accept_loop(std::shared_ptr<ServerShared> shared) {
  for (;;) {
    auto [ec, socket] = co_await shared->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // A connection taken just before a restart closed the listener is dropped with it.
    if (shared->stopping || !shared->acceptor.is_open()) co_return;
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
    auto session = std::make_shared<Session>(std::move(socket), shared, ++shared->accepted);
    // Forget sessions that have ended, so a long run does not grow the list.
    std::erase_if(shared->sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
    shared->sessions.push_back(session);
    Session::start(session);
  }
}

// Opens the listener on 127.0.0.1:port and starts accepting.
boost::system::error_code listen(const std::shared_ptr<ServerShared>& shared, std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto& acceptor = shared->acceptor;
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return ec;
  }
  asio::co_spawn(acceptor.get_executor(), accept_loop(shared), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      spdlog::error("accept loop failed: {}", ex.what());
    }
  });
  return {};
}

// Closes the listener and every connection: at once, or (a restart) after what is queued.
void close_connections(ServerShared& shared, bool restart) {
  boost::system::error_code ignored;
  shared.acceptor.close(ignored);
  for (auto& weak : shared.sessions) {
    auto session = weak.lock();
    if (!session) continue;
    if (restart) {
      session->close_for_restart();
    } else {
      session->finish();
    }
  }
  // Closing sessions stay listed, so that a stop ends their flush at once.
  if (!restart) shared.sessions.clear();
}

// Listens again after the restart's down time; retries while the port is not free yet.
void relisten_after(const std::shared_ptr<ServerShared>& shared,
                    std::chrono::steady_clock::duration delay) {
  shared->restart_timer.expires_after(delay);
  shared->restart_timer.async_wait([shared](const boost::system::error_code& ec) {
    if (ec || shared->stopping) return;
    const auto failed = listen(shared, shared->port);
    if (failed) {
      spdlog::warn("restart: cannot listen on 127.0.0.1:{} yet: {}", shared->port,
                   failed.message());
      relisten_after(shared, kRelistenPause);
      return;
    }
    spdlog::info("restart: listening again on 127.0.0.1:{}", shared->port);
  });
}

}  // namespace

void restart_server(const std::shared_ptr<ServerShared>& shared) {
  if (shared->restarted || shared->stopping) return;
  shared->restarted = true;
  const double down = shared->options.faults.restart_down_s;
  spdlog::info("restart after {} depth rows: closing every connection and the port for {} s",
               shared->depth_rows, down);
  close_connections(*shared, true);
  shared->dump_now();
  relisten_after(shared, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(down)));
}

Server::Server(asio::io_context& io, SimOptions options)
    : shared_(std::make_shared<ServerShared>(io, std::move(options))) {}

Server::~Server() = default;

void Server::start() {
  const auto port = static_cast<std::uint16_t>(shared_->options.port);
  const auto ec = listen(shared_, port);
  if (ec) {
    throw std::runtime_error(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
  }
  boost::system::error_code ignored;
  shared_->port = shared_->acceptor.local_endpoint(ignored).port();
  if (shared_->replay) shared_->replay->start(shared_);
}

std::uint16_t Server::port() const {
  return shared_->port;
}

void Server::stop() {
  if (shared_->stopping) return;
  shared_->stopping = true;
  shared_->restart_timer.cancel();
  if (shared_->replay) shared_->replay->stop();
  close_connections(*shared_, false);
  shared_->dump_now();
}

std::size_t Server::peak_queued_bytes() const {
  return shared_->peak_queued.load(std::memory_order_relaxed);
}

std::int64_t Server::dump_writes() const {
  return shared_->dump_writes.load(std::memory_order_relaxed);
}

}  // namespace varnel::sim
