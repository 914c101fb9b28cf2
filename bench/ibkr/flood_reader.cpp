// Reads one flooded depth stream (and the trades beside it) from varnel-sim and prints how many
// records arrived and how long it took, as one JSON line.
//   ibkr_flood_reader client PORT SYMBOL  - through a feed session, counting the DepthUpdate and
//                                           TradeUpdate records taken off its queue
//   ibkr_flood_reader raw PORT SYMBOL     - a plain socket that only walks the length prefixes
// Both stop at the 316 that ends the flood.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "varnel/feed/session.hpp"
#include "varnel/ibkr_wire/wire.hpp"

namespace {

namespace asio = boost::asio;
namespace wire = varnel::ibkr::wire;
using Clock = std::chrono::steady_clock;

struct Count {
  std::uint64_t depth = 0;
  std::uint64_t trades = 0;
  double seconds = 0;
};

asio::awaitable<Count> through_client(std::uint16_t port, std::string symbol) {
  varnel::feed::SessionOptions options;
  options.args.port = port;
  options.args.client_id = 4242;
  options.args.ibkr_rows = 10;
  options.symbol = std::move(symbol);
  const auto executor = co_await asio::this_coro::executor;
  auto records = varnel::feed::start_session(executor, std::move(options));
  Count count;
  std::vector<varnel::feed::SessionRecord> taken;
  // The clock starts at the first depth row: the simulator encodes the whole flood before it
  // sends any, and that time is not the reader's. The 316 that ends the flood is the end: the
  // session then starts the book over (a reset) to ask for the depth again.
  std::optional<Clock::time_point> start;
  for (bool over = false; !over && !records.finished();) {
    co_await records.async_wait(asio::use_awaitable);
    taken.clear();
    records.try_receive_all(taken);
    for (const auto& r : taken) {
      if (std::holds_alternative<varnel::book::DepthUpdate>(r)) {
        if (!start) start = Clock::now();
        ++count.depth;
      } else if (!start) {
        continue;
      } else if (std::holds_alternative<varnel::feed::TradeUpdate>(r)) {
        ++count.trades;
      } else if (std::holds_alternative<varnel::feed::DepthReset>(r)) {
        over = true;
        break;
      }
    }
  }
  if (start) count.seconds = std::chrono::duration<double>(Clock::now() - *start).count();
  co_return count;
}

Count client_mode(std::uint16_t port, const std::string& symbol) {
  spdlog::set_level(spdlog::level::err);  // standard output carries the one result line
  // One thread, as varnel-tap runs: the session's reader and this consumer take turns, and a
  // second thread would only add wake-ups.
  asio::io_context io(1);
  auto future = asio::co_spawn(io, through_client(port, symbol), asio::use_future);
  io.run();
  return future.get();
}

template <class Message>
void send(asio::ip::tcp::socket& socket, const Message& m, int version) {
  std::string out;
  if (!wire::encode(out, m, version)) throw std::runtime_error("encode failed");
  asio::write(socket, asio::buffer(out));
}

Count raw_mode(std::uint16_t port, const std::string& symbol) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  std::string out;
  (void)wire::encode_client_hello(out, wire::ClientHello{});
  asio::write(socket, asio::buffer(out));
  std::vector<char> buffer(256 * 1024);
  std::size_t have = 0;
  // The handshake reply: one frame.
  auto read_frame = [&]() -> std::string {
    for (;;) {
      if (have >= 4) {
        std::uint32_t len;
        std::memcpy(&len, buffer.data(), 4);
        len = __builtin_bswap32(len);
        if (have >= 4 + len) {
          std::string frame(buffer.data() + 4, len);
          std::memmove(buffer.data(), buffer.data() + 4 + len, have - 4 - len);
          have -= 4 + len;
          return frame;
        }
      }
      have += socket.read_some(asio::buffer(buffer.data() + have, buffer.size() - have));
    }
  };
  const int version = std::stoi(read_frame());
  send(socket, wire::StartApi{4243, {}}, version);
  while (read_frame().rfind("9", 0) != 0) {  // until NEXT_VALID_ID
  }
  send(socket, wire::ReqMktDepth{1, wire::stock_contract(symbol), 10, true, {}}, version);
  send(socket, wire::ReqTickByTickData{2, wire::stock_contract(symbol), "AllLast", 0, false},
       version);
  // Drain: only the length prefixes are looked at, plus the head of ERR_MSG frames for the end.
  Count count;
  std::optional<Clock::time_point> start;
  std::size_t begin = 0;
  for (bool done = false; !done;) {
    while (!done && have - begin >= 4) {
      std::uint32_t len;
      std::memcpy(&len, buffer.data() + begin, 4);
      len = __builtin_bswap32(len);
      if (have - begin < 4 + len) break;
      const char* payload = buffer.data() + begin + 4;
      if (payload[0] == '4' && payload[1] == '\0') {
        done = std::string_view(payload, len)
                   .find(std::string_view("\0"
                                          "1\0"
                                          "316\0",
                                          7)) != std::string_view::npos;
      } else if (start) {
        ++count.depth;  // rows and ticks alike
      } else if (payload[0] == '1' && payload[1] == '3' && payload[2] == '\0') {
        start = Clock::now();  // the first depth row, as in the client mode
        ++count.depth;
      }
      begin += 4 + len;
    }
    if (done) break;
    std::memmove(buffer.data(), buffer.data() + begin, have - begin);
    have -= begin;
    begin = 0;
    if (have == buffer.size()) buffer.resize(buffer.size() * 2);
    have += socket.read_some(asio::buffer(buffer.data() + have, buffer.size() - have));
  }
  if (start) count.seconds = std::chrono::duration<double>(Clock::now() - *start).count();
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ibkr_flood_reader client|raw PORT SYMBOL\n");
    return 2;
  }
  const std::string mode = argv[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  try {
    const Count c = mode == "raw" ? raw_mode(port, argv[3]) : client_mode(port, argv[3]);
    std::printf(
        "{\"reader\":\"%s\",\"records\":%llu,\"depth\":%llu,\"trades\":%llu,\"seconds\":%.6f}\n",
        mode.c_str(), static_cast<unsigned long long>(c.depth + c.trades),
        static_cast<unsigned long long>(c.depth), static_cast<unsigned long long>(c.trades),
        c.seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ibkr_flood_reader: %s\n", e.what());
    return 1;
  }
  return 0;
}
