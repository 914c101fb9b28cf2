#pragma once
// The output of one connection: encoded frames waiting for the socket, drained by one writer, so
// every frame is appended whole and frames never interleave.
//
// Single-threaded, on the session's io_context thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <string>

#include "session/detail.hpp"

namespace varnel::sim {

struct ServerShared;

// Queued bytes of a connection before its streams wait. With the chunk the writer has in flight,
// a connection holds at most about twice this plus one large frame.
inline constexpr std::size_t kHighWater = 256 * 1024;
// Queued bytes before the request reader waits too: only replies to requests go past the
// streams' mark, so requests (a cancel above all) are still read while a stream fills the queue,
// as TWS reads them, and a client that sends and never reads still cannot grow it.
inline constexpr std::size_t kRequestHighWater = 3 * kHighWater;

class Outbox {
 public:
  // `on_room` runs each time the writer takes the whole queue, which leaves room for more.
  Outbox(boost::asio::ip::tcp::socket& socket, ServerShared& shared, std::function<void()> on_room);

  // Frames are appended here whole; queued() then hands them to the writer.
  std::string& frames() noexcept { return out_; }
  void queued();
  // Bytes waiting for the writer, not counting those it is writing.
  std::size_t waiting() const noexcept { return out_.size(); }
  // Everything queued has been written.
  bool flushed() const noexcept { return !writing_ && out_.empty(); }

  // The writer: until close() (no error) or a failed write (its error).
  boost::asio::awaitable<boost::system::error_code> write();
  // Until flushed(), or close().
  boost::asio::awaitable<void> wait_flushed();
  // Ends write() and wait_flushed(); nothing queued later is written.
  void close();

 private:
  boost::asio::ip::tcp::socket& socket_;
  ServerShared& shared_;
  std::function<void()> on_room_;
  std::string out_;            // encoded frames waiting for the writer
  std::size_t in_flight_ = 0;  // bytes the writer has taken and not yet written
  bool writing_ = false;
  bool closed_ = false;
  detail::Wake more_;     // the writer's: frames were queued, or close()
  detail::Wake flushed_;  // wait_flushed()'s: the queue ran empty, or close()
};

}  // namespace varnel::sim
