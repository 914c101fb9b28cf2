#pragma once
// Test harness: the simulator on its own thread on 127.0.0.1 port 0, and a blocking TWS client
// built on the wire codec with timeouts on every read.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <varnel/ibkr_wire/wire.hpp>
#include <vector>

#include "options.hpp"
#include "server.hpp"

namespace varnel::sim::test {

namespace wire = varnel::ibkr::wire;
using namespace std::chrono_literals;

// Options fast enough for tests: port 0, a dump file of its own.
SimOptions test_options();

class SimServer {
 public:
  explicit SimServer(SimOptions options);
  ~SimServer();
  std::uint16_t port() const { return port_; }
  // Stops the server (closing every connection, writing the dump) and waits for its thread.
  void stop();
  // The dump file as it is now.
  nlohmann::json dump() const;
  const SimOptions& options() const { return options_; }

 private:
  SimOptions options_;
  boost::asio::io_context io_;
  Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

enum class Got { Message, Malformed, Eof, Timeout };

struct Item {
  Got got = Got::Timeout;
  wire::ServerMessage message;
  std::string error;  // for Malformed
};

class TestClient {
 public:
  explicit TestClient(std::uint16_t port);

  void send_raw(const std::string& bytes);
  void hello(int min_version, int max_version);
  // The handshake reply, or nothing when the server closed instead.
  std::optional<wire::HandshakeReply> read_reply();
  void start_api(int client_id);
  // hello + reply + START_API + the five session-start messages (checked to be there).
  std::vector<wire::ServerMessage> connect(int client_id, int min_version = 176,
                                           int max_version = 200);

  template <class Msg>
  void send(const Msg& msg) {
    std::string out;
    auto r = wire::encode(out, msg, version_);
    if (r.has_error()) throw std::runtime_error("test encode failed: " + r.error().message());
    send_raw(out);
  }

  Item next(std::chrono::milliseconds timeout = 5s);
  // Reads and discards bytes until the server closes; false on timeout.
  bool wait_eof(std::chrono::milliseconds timeout = 5s);
  void close();
  int version() const { return version_; }

 private:
  bool read_some(std::chrono::milliseconds timeout, bool& eof);
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  wire::Framer framer_;
  int version_ = 0;
};

// A client's book keyed by position, as this project keeps it.
struct ClientBook {
  struct Row {
    std::string market_maker;
    double price = 0;
    double size = 0;
  };
  std::map<int, Row> side[2];  // [0] ask, [1] bid
  void apply(int position, int operation, int side_code, const std::string& mm, double price,
             double size);
  void clear() { side[0].clear(), side[1].clear(); }
};

// The entry of the dump for (connection with client_id, req_id) in section "depth" or "ticks".
const nlohmann::json* find_stream(const nlohmann::json& dump, int client_id,
                                  const std::string& section, int req_id);
// Gtest check that the dump's book equals the client's, row for row.
void expect_same_book(const ClientBook& book, const nlohmann::json& depth_entry);

}  // namespace varnel::sim::test
