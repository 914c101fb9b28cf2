/*
 * Runs a simulator on a background thread and talks to it from the test thread over a blocking
 * socket. Bytes read from the socket go into a framer, and whole frames come out to be decoded
 * with the version taken from the handshake reply, so that reply must be read before typed
 * messages are exchanged. Depth rows, ticks and errors can then be gathered in a Stream, whose
 * book is compared with the JSON dump the server writes to its file.
 */
#include "sim_fixture.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <future>
#include <stdexcept>

namespace varnel::sim::test {
namespace asio = boost::asio;

SimOptions test_options() {
  static std::atomic<int> counter{0};
  SimOptions o;
  o.port = 0;
  o.depth_rate = 2000;
  o.trade_rate = 500;
  o.faults.tape_pacing_s = 0;
  // The process id keeps test processes that run side by side apart, and the counter keeps calls
  // within one process apart, so no two servers share a dump file.
  o.dump_book = ::testing::TempDir() + "varnel-sim-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++) + ".json";
  return o;
}

// options_ is declared before server_, so it is copied before the parameter is moved from; dump()
// needs that copy for the file's path.
SimServer::SimServer(SimOptions options) : options_(options), server_(io_, std::move(options)) {
  // start() comes before the thread because run() returns at once on a context without work. The
  // port is also stored before the thread exists, so tests read it without a race.
  server_.start();
  port_ = server_.port();
  thread_ = std::thread([this] { io_.run(); });
}

SimServer::~SimServer() {
  stop();
}

void SimServer::stop() {
  // A test may stop the server itself to read the final dump; the destructor's second call then
  // finds nothing to join and returns.
  if (!thread_.joinable()) return;
  // Posting makes the server stop on the thread that runs its handlers, not in the middle of one.
  // The join then lasts until run() has nothing left to do.
  asio::post(io_, [this] { server_.stop(); });
  thread_.join();
}

nlohmann::json SimServer::dump() const {
  std::ifstream in(options_.dump_book);
  // A missing file gives a null value, on which contains() is false, so find_stream and predicates
  // built on it work before the first write.
  if (!in) return nlohmann::json{};
  return nlohmann::json::parse(in);
}

nlohmann::json SimServer::dump_when(const std::function<bool(const nlohmann::json&)>& ready) const {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    nlohmann::json d = dump();
    // The predicate is tried at least once, and the last dump is returned even when it never held,
    // so callers still have to check what they get.
    if (ready(d) || std::chrono::steady_clock::now() > deadline) return d;
    std::this_thread::sleep_for(10ms);
  }
}

TestClient::TestClient(std::uint16_t port) : socket_(io_) {
  socket_.connect({asio::ip::address_v4::loopback(), port});
}

void TestClient::send_raw(const std::string& bytes) {
  asio::write(socket_, asio::buffer(bytes));
}

void TestClient::hello(int min_version, int max_version) {
  std::string out;
  auto r = wire::encode_client_hello(out, {min_version, max_version, ""});
  if (r.has_error()) throw std::runtime_error(r.error().message());
  send_raw(out);
}

bool TestClient::read_some(std::chrono::milliseconds timeout, bool& eof) {
  eof = false;
  pollfd p{socket_.native_handle(), POLLIN, 0};
  // A timeout and a failed poll both return false. True means the socket had something to report,
  // which may be the end of the stream, so callers must look at eof too.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  const auto space = framer_.prepare(64 * 1024);
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(asio::buffer(space.data(), space.size()), ec);
  framer_.commit(n);
  // Any read error counts as the end, a connection reset as much as an orderly close.
  if (ec) eof = true;
  return true;
}

std::optional<wire::HandshakeReply> TestClient::read_reply() {
  for (;;) {
    // Frames already buffered are used up before the socket is touched, since one read can bring
    // several. The 5 s below applies to each read, not to the whole wait.
    auto frame = framer_.next();
    if (frame.has_error()) throw std::runtime_error(frame.error().message());
    if (frame->has_value()) {
      auto reply = wire::decode_handshake_reply(**frame);
      if (reply.has_error()) throw std::runtime_error(reply.error().message());
      // send() encodes and next() decodes with this version; it is 0 until a reply has been read.
      version_ = reply->server_version;
      return *reply;
    }
    bool eof = false;
    if (!read_some(5s, eof)) throw std::runtime_error("no handshake reply within 5 s");
    if (eof) return std::nullopt;
  }
}

void TestClient::start_api(int client_id) {
  send(wire::StartApi{client_id, ""});
}

std::vector<wire::ServerMessage> TestClient::connect(int client_id, int min_version,
                                                     int max_version) {
  hello(min_version, max_version);
  if (!read_reply()) throw std::runtime_error("server closed during the handshake");
  start_api(client_id);
  std::vector<wire::ServerMessage> got;
  for (int i = 0; i < 5; ++i) {
    Item item = next();
    if (item.got != Got::Message) {
      throw std::runtime_error("session start: expected a message, got " +
                               std::to_string(static_cast<int>(item.got)) + " " + item.error);
    }
    got.push_back(std::move(item.message));
  }
  return got;
}

Item TestClient::next(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a frame that trickles in piece by piece cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto frame = framer_.next();
    if (frame.has_error()) return {Got::Malformed, {}, frame.error().message()};
    if (frame->has_value()) {
      auto message = wire::decode_server_message(**frame, version_);
      if (message.has_error()) return {Got::Malformed, {}, message.error().message()};
      return {Got::Message, std::move(*message), {}};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    bool eof = false;
    // The cast drops fractions, so less than 1 ms left counts as a timeout. A frame already
    // buffered is still returned with a timeout of 0, because the framer is asked first.
    if (left.count() <= 0 || !read_some(left, eof)) return {Got::Timeout, {}, {}};
    if (eof) return {Got::Eof, {}, {}};  // no whole frame is left
  }
}

std::optional<std::vector<std::string>> TestClient::next_fields(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto frame = framer_.next();
    if (frame.has_error()) return std::nullopt;
    if (frame->has_value()) {
      std::vector<std::string> fields;
      std::string_view rest = (*frame)->payload;
      // Each NUL ends a field: "4", NUL, NUL, "2", NUL gives "4", an empty field and "2".
      for (auto nul = rest.find('\0'); nul != std::string_view::npos; nul = rest.find('\0')) {
        fields.emplace_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
      }
      if (!rest.empty()) fields.emplace_back(rest);  // a last field without its NUL
      return fields;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    bool eof = false;
    if (left.count() <= 0 || !read_some(left, eof) || eof) return std::nullopt;
  }
}

bool TestClient::wait_eof(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    bool eof = false;
    if (left.count() <= 0 || !read_some(left, eof)) return false;
    if (eof) return true;
    // A fresh framer drops the bytes just read, so its buffer does not grow while waiting. Frames
    // not yet taken are lost as well.
    framer_ = wire::Framer{};
  }
}

void TestClient::close() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void ClientBook::apply(int position, int operation, int side_code, const std::string& mm,
                       double price, double size) {
  // Code 1 is the bid side; any other code lands on the ask side.
  auto& s = side[side_code == 1 ? 1 : 0];
  // Positions are keys and nothing shifts: deleting 1 from rows 0, 1, 2 leaves 0 and 2. Deleting
  // an absent position does nothing, and any operation other than 2 inserts or overwrites.
  if (operation == 2) {
    s.erase(position);
  } else {
    s[position] = {mm, price, size};
  }
}

const nlohmann::json* find_stream(const nlohmann::json& dump, int client_id,
                                  const std::string& section, int req_id) {
  if (!dump.contains("connections")) return nullptr;
  const nlohmann::json* found = nullptr;
  for (const auto& c : dump["connections"]) {
    if (c["client_id"] != client_id) continue;
    for (const auto& s : c[section]) {
      if (s["req_id"] == req_id) found = &s;  // the latest connection wins
    }
  }
  // The pointer refers into the caller's dump and is valid only as long as that object lives
  // unchanged.
  return found;
}

std::function<bool(const nlohmann::json&)> stream_in_state(int client_id, std::string section,
                                                           int req_id, std::string state) {
  // Captures by value, because the predicate outlives this call and its parameters.
  return [=](const nlohmann::json& dump) {
    const auto* entry = find_stream(dump, client_id, section, req_id);
    return entry && (*entry)["state"] == state;
  };
}

void expect_same_book(const ClientBook& book, const nlohmann::json& depth_entry) {
  const char* names[2] = {"asks", "bids"};
  for (int s = 0; s < 2; ++s) {
    const auto& dumped = depth_entry[names[s]];
    // Equal sizes plus every client position found in the dump rule out extra rows on either side.
    // Prices and sizes must match exactly, without a tolerance.
    ASSERT_EQ(dumped.size(), book.side[s].size()) << names[s];
    for (const auto& [position, row] : book.side[s]) {
      const std::string key = std::to_string(position);
      ASSERT_TRUE(dumped.contains(key)) << names[s] << " position " << position;
      const auto& d = dumped[key];
      EXPECT_EQ(d["market_maker"].get<std::string>(), row.market_maker) << key;
      EXPECT_EQ(d["price"].get<double>(), row.price) << names[s] << " " << key;
      EXPECT_EQ(d["size"].get<double>(), row.size) << names[s] << " " << key;
    }
  }
}

// ---------------------------------------------------------------- reading helpers

bool Stream::take(const wire::ServerMessage& message) {
  if (auto* l2 = std::get_if<wire::MarketDepthL2>(&message)) {
    book.apply(l2->position, l2->operation, l2->side, l2->market_maker, l2->price, l2->size);
    ++rows;
  } else if (auto* row = std::get_if<wire::MarketDepth>(&message)) {
    // This message type carries no market maker, so the row gets an empty one. Deletions count in
    // rows too.
    book.apply(row->position, row->operation, row->side, "", row->price, row->size);
    ++rows;
  } else if (auto* tick = std::get_if<wire::TickByTick>(&message)) {
    ticks.push_back(*tick);
  } else {
    return false;
  }
  return true;
}

wire::ErrMsg read_until_error(TestClient& c, int id, Stream& s, int code) {
  for (;;) {
    Item item = c.next();
    if (item.got != Got::Message) {
      ADD_FAILURE() << "stream ended before the error for " << id << ": kind "
                    << static_cast<int>(item.got) << " " << item.error;
      return {};
    }
    if (s.take(item.message)) continue;
    if (auto* err = std::get_if<wire::ErrMsg>(&item.message)) {
      // An error with another id or code does not end the wait; it is kept in notices for the test
      // to inspect.
      if (err->id == id && (code == 0 || err->code == code)) return *err;
      s.notices.push_back(*err);
    } else {
      ++s.other;
    }
  }
}

void sync(TestClient& c, Stream& s) {
  c.send(wire::ReqCurrentTime{});
  for (;;) {
    Item item = c.next();
    // A failed assertion leaves only this function; the calling test carries on.
    ASSERT_EQ(item.got, Got::Message) << item.error;
    if (std::holds_alternative<wire::CurrentTime>(item.message)) return;
    if (s.take(item.message)) continue;
    if (auto* err = std::get_if<wire::ErrMsg>(&item.message)) {
      s.notices.push_back(*err);
    } else {
      ++s.other;
    }
  }
}

wire::ReqMktDepth depth_request(int req_id, const std::string& symbol, int rows, bool smart) {
  wire::ReqMktDepth r;
  r.req_id = req_id;
  r.contract = wire::stock_contract(symbol);
  r.num_rows = rows;
  r.is_smart_depth = smart;
  return r;
}

wire::ReqTickByTickData tick_request(int req_id, const std::string& symbol,
                                     const std::string& type) {
  wire::ReqTickByTickData r;
  r.req_id = req_id;
  r.contract = wire::stock_contract(symbol);
  r.tick_type = type;
  return r;
}

wire::ReqContractData contract_request(int req_id, const std::string& symbol) {
  wire::ReqContractData r;
  r.req_id = req_id;
  r.contract = wire::stock_contract(symbol);
  return r;
}

std::int64_t now_ms() {
  // Uses the system clock, unlike the deadlines above, because a steady clock has no epoch to
  // compare with the server's times.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace varnel::sim::test
