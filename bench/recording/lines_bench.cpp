// Cost of one varnel-tap line, per depth record and per trade record, side by side:
//   Tree   - an nlohmann::ordered_json tree dumped with error_handler_t::replace (the earlier
//            writer, and the contract for the bytes);
//   Boost  - a Boost.JSON object on a stack buffer, serialised into the line;
//   Fmt    - fmt::format_to into the line, with the writer's string escaping and number routine;
//   Writer - the writer varnel-tap uses (varnel/recording/lines.hpp): plain appends.
// The counter same_as_tree is 1 when the variant's line is the tree writer's, byte for byte; a
// variant without it does not qualify, whatever its speed.
// The Double* cases time the number alone over a spread of prices: nlohmann's Grisu2 (which the
// lines need) against the shortest-digits printers of {fmt} and the standard library.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <boost/json/src.hpp>
#include <charconv>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tree_lines.hpp"
#include "varnel/json/text_writer.hpp"
#include "varnel/recording/lines.hpp"

namespace {

using namespace varnel;
using namespace std::string_view_literals;

// One fixed time for every variant, because the lines are compared byte for byte.
constexpr std::int64_t kReceived = 1700000000123456;

// The Boost and fmt variants take the bare update, the tree and the writer take the record that
// wraps it; both hold the same values, so the lines can be compared.
const book::DepthUpdate kDepth{3, book::Operation::Insert, book::Side::Bid, 10.01, 300, "NSDQ"};
const feed::DepthRecord kDepthRecord{kDepth};
const feed::TradeUpdate kTrade{"14:30:01", 123.45, 100, "NYSE", book::Aggressor::Buy};

using recording::operation_name;

// --- Boost.JSON -------------------------------------------------------------------------------

void serialize_line(std::string& out, const boost::json::object& line) {
  // The serializer keeps a pointer to the object and hands out the text in pieces of at most 512
  // bytes, so a longer line takes several rounds of the loop below.
  boost::json::serializer serializer;
  serializer.reset(&line);
  std::array<char, 512> buf;
  while (!serializer.done()) out.append(serializer.read(buf.data(), buf.size()));
  out += '\n';
}

// Boost.JSON keeps members in insertion order, so the order of the emplace calls is the order of
// the keys in the line. Moving one changes the bytes and with them same_as_tree.
void boost_append_depth(std::string& out, const book::DepthUpdate& u, std::int64_t received_us) {
  // The order of declaration matters: the object is destroyed first, then the resource it
  // allocates from, then the storage. If the 1024 bytes run out, the resource goes on with heap
  // blocks.
  std::array<unsigned char, 1024> storage;
  boost::json::monotonic_resource resource(storage.data(), storage.size());
  boost::json::object line(&resource);
  // Room for exactly the eight members below. A monotonic resource does not reuse what is freed,
  // so a table that had to grow would leave its old copy behind in the buffer.
  line.reserve(8);
  line.emplace("kind", "depth");
  line.emplace("received_us", received_us);
  line.emplace("position", u.position);
  line.emplace("operation", operation_name(u.operation));
  line.emplace("side", u.side == book::Side::Bid ? "bid" : "ask");
  // The number is printed by Boost.JSON's own routine here, not by json::append_number as in the
  // fmt variant, so the digits may take another form.
  line.emplace("price", u.price);
  line.emplace("size", u.size);
  line.emplace("market_maker", u.market_maker);
  serialize_line(out, line);
}

void boost_append_trade(std::string& out, const feed::TradeUpdate& t, std::int64_t received_us) {
  std::array<unsigned char, 1024> storage;
  boost::json::monotonic_resource resource(storage.data(), storage.size());
  boost::json::object line(&resource);
  // Six members in a trade line; the count has to follow the emplace calls below.
  line.reserve(6);
  line.emplace("kind", "trade");
  line.emplace("received_us", received_us);
  line.emplace("time", t.time);
  line.emplace("price", t.price);
  line.emplace("size", t.size);
  line.emplace("exchange", t.exchange);
  serialize_line(out, line);
}

// --- {fmt} ------------------------------------------------------------------------------------

void fmt_append_depth(std::string& out, const book::DepthUpdate& u, std::int64_t received_us) {
  // A doubled brace in a format string stands for one literal brace. The adjacent raw strings join
  // into one format that stops after the price key, so kDepth gives position 3 and side bid here
  // and the number follows separately.
  fmt::format_to(std::back_inserter(out),
                 R"({{"kind":"depth","received_us":{},"position":{},"operation":"{}","side":"{}",)"
                 R"("price":)",
                 received_us, u.position, operation_name(u.operation),
                 u.side == book::Side::Bid ? "bid"sv : "ask"sv);
  // The price avoids a plain {} because that prints fmt's shortest form, which need not match the
  // tree's bytes. The size is an integer with a single decimal form, so {} is enough for it.
  json::append_number(out, u.price);
  fmt::format_to(std::back_inserter(out), R"(,"size":{},"market_maker":)", u.size);
  // The format above ends at the colon: append_string has to supply the quotes as well as the
  // escaping.
  json::append_string(out, u.market_maker);
  out += "}\n"sv;
}

void fmt_append_trade(std::string& out, const feed::TradeUpdate& t, std::int64_t received_us) {
  // Only the opening brace goes through fmt and is doubled; the closing one is appended as plain
  // text and stays single.
  fmt::format_to(std::back_inserter(out), R"({{"kind":"trade","received_us":{},"time":)",
                 received_us);
  json::append_string(out, t.time);
  out += R"(,"price":)"sv;
  json::append_number(out, t.price);
  fmt::format_to(std::back_inserter(out), R"(,"size":{},"exchange":)", t.size);
  json::append_string(out, t.exchange);
  out += "}\n"sv;
}

// --- the cases ----------------------------------------------------------------------------------

template <typename Append>
void run(benchmark::State& state, const std::string& expected, Append append) {
  // The first append runs before the timed loop. It gives the line to compare with the expected
  // one, and it grows the string, so that the timed rounds can reuse its capacity.
  std::string out;
  append(out);
  state.counters["same_as_tree"] = out == expected ? 1 : 0;
  for (auto _ : state) {
    out.clear();
    append(out);
    // Passing the pointer out and then clobbering memory makes the compiler treat the written
    // bytes as read, so it cannot drop the appends.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Builds the reference line for the depth cases. It is evaluated as an argument of run, before
// timing starts.
std::string tree_depth() {
  std::string out;
  recording::tree::append_depth(out, kDepthRecord, kReceived);
  return out;
}
std::string tree_trade() {
  std::string out;
  recording::tree::append_trade(out, kTrade, kReceived);
  return out;
}

// Compares the tree with its own output, which makes this the reference row for the other depth
// cases.
void DepthTree(benchmark::State& state) {
  run(state, tree_depth(),
      [](std::string& out) { recording::tree::append_depth(out, kDepthRecord, kReceived); });
}
void DepthBoost(benchmark::State& state) {
  run(state, tree_depth(), [](std::string& out) { boost_append_depth(out, kDepth, kReceived); });
}
void DepthFmt(benchmark::State& state) {
  run(state, tree_depth(), [](std::string& out) { fmt_append_depth(out, kDepth, kReceived); });
}
void DepthWriter(benchmark::State& state) {
  run(state, tree_depth(),
      [](std::string& out) { recording::append_depth(out, kDepthRecord, kReceived); });
}
void TradeTree(benchmark::State& state) {
  run(state, tree_trade(),
      [](std::string& out) { recording::tree::append_trade(out, kTrade, kReceived); });
}
void TradeBoost(benchmark::State& state) {
  run(state, tree_trade(), [](std::string& out) { boost_append_trade(out, kTrade, kReceived); });
}
void TradeFmt(benchmark::State& state) {
  run(state, tree_trade(), [](std::string& out) { fmt_append_trade(out, kTrade, kReceived); });
}
void TradeWriter(benchmark::State& state) {
  run(state, tree_trade(),
      [](std::string& out) { recording::append_trade(out, kTrade, kReceived); });
}

// Prices in cents and hundredths of cents, as the broker sends them.
const std::vector<double>& prices() {
  // Built once, on the first call, and then shared. The fixed seed and the shared vector give all
  // three number cases the same prices in the same order.
  static const std::vector<double> values = [] {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> cents(1, 5'000'000);
    std::vector<double> v(1024);
    // Each price takes one draw for the amount and one for the divisor: 1234567 becomes 12345.67
    // or 123.4567. The range runs from 0.0001 to 50000.
    for (auto& p : v) p = cents(rng) / (rng() % 2 == 0 ? 100.0 : 10000.0);
    return v;
  }();
  return values;
}

template <typename Format>
void run_doubles(benchmark::State& state, Format format) {
  const auto& values = prices();
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
    // The index wraps at 1024, so a long run goes round the same prices again, and one iteration
    // formats one number.
    format(out, values[i++ % values.size()]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void DoubleNlohmannGrisu2(benchmark::State& state) {
  run_doubles(state, [](std::string& out, double v) { json::append_number(out, v); });
}
void DoubleFmtShortest(benchmark::State& state) {
  run_doubles(state,
              [](std::string& out, double v) { fmt::format_to(std::back_inserter(out), "{}", v); });
}
void DoubleStdToChars(benchmark::State& state) {
  run_doubles(state, [](std::string& out, double v) {
    // The shortest form of a double needs at most 24 characters, so 32 are enough and the error
    // code is not checked. to_chars writes no terminator; the returned end pointer bounds the
    // append.
    std::array<char, 32> buf;
    out.append(buf.data(), std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr);
  });
}

}  // namespace

// The eight line cases report same_as_tree; the three number cases go through run_doubles, which
// sets no such counter.
BENCHMARK(DepthTree);
BENCHMARK(DepthBoost);
BENCHMARK(DepthFmt);
BENCHMARK(DepthWriter);
BENCHMARK(TradeTree);
BENCHMARK(TradeBoost);
BENCHMARK(TradeFmt);
BENCHMARK(TradeWriter);
BENCHMARK(DoubleNlohmannGrisu2);
BENCHMARK(DoubleFmtShortest);
BENCHMARK(DoubleStdToChars);

BENCHMARK_MAIN();
