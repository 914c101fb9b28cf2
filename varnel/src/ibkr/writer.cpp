// The writer of a running connection: what the requests queued, written in one chunk per write.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "connection.hpp"

namespace varnel::ibkr::detail {
namespace asio = boost::asio;
using asio::awaitable;

// writing_ keeps a single write_loop running; a call during a write returns at once, since that
// loop looks at out_ again before it stops.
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
    // Requests queued during the write go into the emptied out_ and leave with the next chunk, so
    // the buffer being written stays unchanged.
    chunk.swap(c.out_);
    auto [ec, n] = co_await asio::async_write(c.socket_, asio::buffer(chunk), kAsTuple);
    if (ec) {
      c.writing_ = false;
      c.close_now(
          io_error(ec, fmt::format("Connection to IBKR at {} lost: writing failed", c.address_)));
      co_return;
    }
  }
  c.writing_ = false;
  // Closing happens only here after a successful write, once out_ is drained, so messages queued
  // before the release still go out.
  if (c.state_ == State::closing) {
    c.close_now(client_error(Errc::NotConnected, "The client was released"));
  }
}

}  // namespace varnel::ibkr::detail
