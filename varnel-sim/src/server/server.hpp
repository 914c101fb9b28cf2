#pragma once
// The simulated TWS: listens on 127.0.0.1 and serves each connection with a Session.

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/options.hpp"

namespace varnel::sim {

struct ServerShared;

// A connection never has more output queued than this (encoded frames waiting for, or in, the
// socket write): a reader that stalls makes its streams wait, not the simulator's memory grow.
inline constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

// Thread affinity: construct and start() on any thread before the io_context runs; everything
// else runs on the io_context's one thread. From another thread, post stop() to it.
class Server {
 public:
  Server(boost::asio::io_context& io, SimOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:<port> and starts accepting. Throws std::runtime_error naming the address
  // and the reason when the port cannot be opened.
  void start();
  // The bound port (after start()); the same during and after a simulated restart.
  std::uint16_t port() const;
  // Stops accepting, closes every connection at once and writes the book dump. Idempotent.
  void stop();

  // Any thread: the most bytes one connection has had queued at once (<= kMaxQueuedBytes), and
  // how many times the book dump was written.
  std::size_t peak_queued_bytes() const;
  std::int64_t dump_writes() const;

 private:
  std::shared_ptr<ServerShared> shared_;
};

}  // namespace varnel::sim
