#pragma once
// The simulator's own record of what it sent, per connection and request, written as JSON so
// tests can compare a client's book with the true one row for row.
//
// Single-threaded: every function is called on the server's io_context thread.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "market/company.hpp"
#include "market/market_model.hpp"

namespace varnel::sim {

enum class StreamState {
  Active,        // still streaming
  Cancelled,     // the client cancelled it
  Ended,         // the simulator ended it (316 / 10197)
  Disconnected,  // the connection closed while it streamed
};

struct DepthBook {
  DepthBook(std::int32_t req_id_, std::string symbol_, bool smart_, DepthModel model_)
      : req_id(req_id_), symbol(std::move(symbol_)), smart(smart_), model(std::move(model_)) {}
  std::int32_t req_id;
  std::string symbol;
  bool smart;
  DepthModel model;  // its rows are exactly what the client was sent
  std::int64_t rows_sent = 0;
  int resets = 0;
  StreamState state = StreamState::Active;
};

struct TickLog {
  static constexpr std::size_t kMaxKept = 10000;  // the first ticks; ticks_sent counts all
  std::int32_t req_id = 0;
  std::string symbol;
  std::string tick_type;
  bool paced = false;  // ignored by --tape-pacing: never served
  std::int64_t ticks_sent = 0;
  StreamState state = StreamState::Active;
  std::vector<TradeTick> ticks;
};

// One answered contract-details request: the texts a viewer shows.
struct ContractRecord {
  std::int32_t req_id = 0;
  std::string symbol;
  CompanyInfo info;
};

struct ConnectionRecord {
  int connection = 0;  // 1, 2, ... in the order of START_API
  std::int32_t client_id = 0;
  int server_version = 0;
  bool open = true;
  std::vector<std::shared_ptr<DepthBook>> depth;
  std::vector<std::shared_ptr<TickLog>> ticks;
  std::vector<ContractRecord> contracts;
};

class BookDump {
 public:
  // path empty: keep records, never write.
  BookDump(std::string path, std::uint64_t seed) : path_(std::move(path)), seed_(seed) {}

  std::shared_ptr<ConnectionRecord> add_connection(std::int32_t client_id, int server_version);
  nlohmann::ordered_json to_json() const;
  // Rewrites the file through a temporary and a rename, so a reader never sees half of it.
  // A failure is logged, not thrown.
  void write() const;

 private:
  std::string path_;
  std::uint64_t seed_;
  std::vector<std::shared_ptr<ConnectionRecord>> connections_;
};

std::string_view to_string(StreamState state);

}  // namespace varnel::sim
