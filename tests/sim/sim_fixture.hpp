#pragma once
// Test harness: the simulator on its own thread on 127.0.0.1 port 0, and a blocking TWS client
// built on the wire codec with timeouts on every read.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <varnel/ibkr_wire/wire.hpp>
#include <vector>

#include "server/options.hpp"
#include "server/server.hpp"

namespace varnel::sim::test {

namespace wire = varnel::ibkr::wire;
using namespace std::chrono_literals;

// Options fast enough for tests: port 0, a dump file of its own, no tick-by-tick pacing (tests
// ask for the same symbol's ticks again at once).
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
  // The dump once `ready` holds for it (the simulator coalesces its writes), or as it is after
  // 5 s.
  nlohmann::json dump_when(const std::function<bool(const nlohmann::json&)>& ready) const;
  const SimOptions& options() const { return options_; }
  const Server& server() const { return server_; }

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
  // The next frame's fields as sent, undecoded (the handshake reply included); nothing on a
  // timeout, at EOF or on a framing error.
  std::optional<std::vector<std::string>> next_fields(std::chrono::milliseconds timeout = 5s);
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
// For dump_when: that entry exists and its state is `state`.
std::function<bool(const nlohmann::json&)> stream_in_state(int client_id, std::string section,
                                                           int req_id, std::string state);
// Gtest check that the dump's book equals the client's, row for row.
void expect_same_book(const ClientBook& book, const nlohmann::json& depth_entry);

// ---------------------------------------------------------------- reading helpers

// The next item as a message of type T; a gtest failure (and T{}) otherwise.
template <class T>
T expect(TestClient& c, std::chrono::milliseconds timeout = 5s) {
  Item item = c.next(timeout);
  if (item.got != Got::Message) {
    ADD_FAILURE() << "expected a message, got kind " << static_cast<int>(item.got) << " "
                  << item.error;
    return T{};
  }
  if (!std::holds_alternative<T>(item.message)) {
    ADD_FAILURE() << "unexpected message, variant index " << item.message.index();
    return T{};
  }
  return std::get<T>(item.message);
}

// What a reader collected from the streams.
struct Stream {
  ClientBook book;
  int rows = 0;
  int other = 0;  // messages that are neither rows nor the awaited error
  std::vector<wire::TickByTick> ticks;
  std::vector<wire::ErrMsg> notices;
  // Applies a row or tick to the collection; false for any other message.
  bool take(const wire::ServerMessage& message);
};

// Reads until an ERR_MSG for `id` (and `code`, unless 0) arrives, collecting the rest in `s`.
wire::ErrMsg read_until_error(TestClient& c, int id, Stream& s, int code = 0);
// Sends REQ_CURRENT_TIME and reads up to its answer: everything the server queued before it
// handled this request has then arrived.
void sync(TestClient& c, Stream& s);

wire::ReqMktDepth depth_request(int req_id, const std::string& symbol, int rows = 10,
                                bool smart = true);
wire::ReqTickByTickData tick_request(int req_id, const std::string& symbol,
                                     const std::string& type = "AllLast");
wire::ReqContractData contract_request(int req_id, const std::string& symbol);

// Unix milliseconds now, on the clock of ERR_MSG's errorTime.
std::int64_t now_ms();

}  // namespace varnel::sim::test
