#pragma once
// The simulated TWS: listens on 127.0.0.1 and serves each connection with a Session.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>

#include "options.hpp"

namespace varnel::sim {

struct ServerShared;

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
  // The bound port (after start()).
  std::uint16_t port() const;
  // Stops accepting, closes every connection at once and writes the book dump. Idempotent.
  void stop();

 private:
  std::shared_ptr<ServerShared> shared_;
};

}  // namespace varnel::sim
