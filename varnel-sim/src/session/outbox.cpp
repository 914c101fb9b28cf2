#include "session/outbox.hpp"

#include <boost/asio/write.hpp>
#include <utility>

#include "server/server_shared.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
using detail::kAsTuple;

Outbox::Outbox(asio::ip::tcp::socket& socket, ServerShared& shared, std::function<void()> on_room)
    : socket_(socket),
      shared_(shared),
      on_room_(std::move(on_room)),
      more_(socket.get_executor()),
      flushed_(socket.get_executor()) {}

void Outbox::queued() {
  shared_.note_queued(out_.size() + in_flight_);
  more_.notify();
}

asio::awaitable<boost::system::error_code> Outbox::write() {
  std::string chunk;
  while (!closed_) {
    if (out_.empty()) {
      flushed_.notify();
      co_await more_.wait();
      continue;
    }
    chunk.clear();
    chunk.swap(out_);
    in_flight_ = chunk.size();
    writing_ = true;
    on_room_();
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(chunk), kAsTuple);
    writing_ = false;
    in_flight_ = 0;
    if (ec) co_return ec;
  }
  co_return boost::system::error_code{};
}

asio::awaitable<void> Outbox::wait_flushed() {
  while (!closed_ && !flushed()) co_await flushed_.wait();
}

void Outbox::close() {
  closed_ = true;
  more_.notify();
  flushed_.notify();
}

}  // namespace varnel::sim
