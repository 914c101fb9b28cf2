// Decode throughput of the wire codec over a recorded-style flood of depth rows (and a mix with
// tick-by-tick trades): frames per second, rows per second, nanoseconds per row.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>

#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/framer.hpp"

namespace wire = varnel::ibkr::wire;

namespace {

constexpr int kVersion = 200;
constexpr int kFrames = 100'000;

// Prices are whole cents, as the server prints them ("235.44", not a float artifact).
// A smart-depth session: ten rows a side filled with inserts, then mostly updates around
// 235.84 from a handful of venues, sizes in round lots with some odd ones. With `trade_every`
// > 0, every n-th frame is an AllLast trade instead.
std::string make_flood(int trade_every) {
  static const char* const kVenues[] = {"NSDQ", "ARCA", "IBEOS", "OVERNIGHT", "EDGX",
                                        "BATS", "NYSE", "MEMX",  "IEX",       "BYX"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> position(0, 9);
  std::uniform_int_distribution<int> venue(0, 9);
  std::uniform_int_distribution<int> ticks(0, 40);
  std::uniform_int_distribution<int> lots(1, 50);
  std::uniform_int_distribution<int> op(0, 9);
  std::string out;
  for (int i = 0; i < kFrames; ++i) {
    wire::WireResult<void> result;
    if (trade_every > 0 && i % trade_every == trade_every - 1) {
      wire::TickByTick tick{2,
                            2,
                            1767364200 + i / 100,
                            (23584 + ticks(rng)) / 100.0,
                            static_cast<double>(lots(rng)),
                            false,
                            i % 7 == 0,
                            "NASDAQ",
                            ""};
      result = encode(out, tick, kVersion);
    } else {
      const int side = i % 2;
      const int offset = ticks(rng);
      wire::MarketDepthL2 row{9000,
                              i < 20 ? i / 2 : position(rng),
                              kVenues[venue(rng)],
                              i < 20 ? 0 : (op(rng) == 0 ? 2 : 1),
                              side,
                              (side == 1 ? 23584 - offset : 23585 + offset) / 100.0,
                              static_cast<double>(lots(rng) * 100 + (i % 13 == 0 ? 37 : 0)),
                              true};
      result = encode(out, row, kVersion);
    }
    if (!result) throw std::runtime_error(result.error().message());
  }
  return out;
}

struct Totals {
  std::int64_t frames = 0;
  std::int64_t rows = 0;
};

// The client's loop: frames off the buffer, each through the dispatch table into a struct.
Totals decode_all(std::string_view bytes) {
  Totals totals;
  for (;;) {
    auto frame = wire::take_frame(bytes);
    if (!frame || !*frame) break;
    auto msg = wire::decode_server_message(**frame, kVersion);
    ++totals.frames;
    if (msg && std::holds_alternative<wire::MarketDepthL2>(*msg)) {
      benchmark::DoNotOptimize(std::get<wire::MarketDepthL2>(*msg).price);
      ++totals.rows;
    }
  }
  return totals;
}

void report(benchmark::State& state, const Totals& per_pass) {
  const auto passes = static_cast<double>(state.iterations());
  const double frames = static_cast<double>(per_pass.frames) * passes;
  const double rows = static_cast<double>(per_pass.rows) * passes;
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
  // Seconds per row; shown with an SI prefix ("45n" = 45 ns).
  state.counters["s/row"] =
      benchmark::Counter(rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DecodeDepthFlood(benchmark::State& state) {
  const std::string flood = make_flood(0);
  Totals totals;
  for (auto _ : state) totals = decode_all(flood);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(flood.size()));
  report(state, totals);
}
BENCHMARK(BM_DecodeDepthFlood)->Unit(benchmark::kMillisecond);

void BM_DecodeMixedFlood(benchmark::State& state) {
  const std::string flood = make_flood(10);  // one trade per ten frames
  Totals totals;
  for (auto _ : state) totals = decode_all(flood);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(flood.size()));
  report(state, totals);
}
BENCHMARK(BM_DecodeMixedFlood)->Unit(benchmark::kMillisecond);

// As a socket reader would: 64 KiB reads into the framer, frames out as they complete.
void BM_FramerChunkedDepthFlood(benchmark::State& state) {
  const std::string flood = make_flood(0);
  constexpr std::size_t kRead = 64 * 1024;
  Totals totals;
  for (auto _ : state) {
    wire::Framer framer;
    totals = {};
    for (std::size_t at = 0; at < flood.size(); at += kRead) {
      const std::size_t n = std::min(kRead, flood.size() - at);
      auto space = framer.prepare(n);
      std::copy_n(flood.data() + at, n, space.data());
      framer.commit(n);
      for (;;) {
        auto frame = framer.next();
        if (!frame || !*frame) break;
        auto row = wire::decode<wire::MarketDepthL2>(**frame, kVersion);
        benchmark::DoNotOptimize(row);
        ++totals.frames;
        totals.rows += row ? 1 : 0;
      }
    }
  }
  report(state, totals);
}
BENCHMARK(BM_FramerChunkedDepthFlood)->Unit(benchmark::kMillisecond);

// The client's route for depth rows: peek at the request id, then decode the rest of the row
// straight into its place (the fast path alone; every row of this flood is plain). With
// `kNameInFrame`, as the client's reader does, the market maker is left in the frame (it is
// copied once, later, into the consumer's record); without, it is copied into the row.
template <bool kNameInFrame>
void BM_PeekAndDecodeDepthRows(benchmark::State& state) {
  const std::string flood = make_flood(0);
  Totals totals;
  wire::MarketDepthL2 row;
  std::string_view name;
  for (auto _ : state) {
    totals = {};
    std::string_view bytes = flood;
    for (;;) {
      auto frame = wire::take_frame(bytes);
      if (!frame || !*frame) break;
      wire::DepthRowHead head;
      ++totals.frames;
      if (!wire::peek_depth_row(**frame, head)) continue;
      const bool decoded = kNameInFrame ? wire::decode_depth_row(**frame, head, kVersion, row, name)
                                        : wire::decode_depth_row(**frame, head, kVersion, row);
      if (decoded) {
        benchmark::DoNotOptimize(row.price);
        benchmark::DoNotOptimize(name);
        ++totals.rows;
      }
    }
  }
  if (totals.rows != totals.frames) state.SkipWithError("a row left the fast path");
  report(state, totals);
}
BENCHMARK_TEMPLATE(BM_PeekAndDecodeDepthRows, false)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PeekAndDecodeDepthRows, true)->Unit(benchmark::kMillisecond);

// The floor any decoder of this text format pays: one pass over every byte to find the NULs.
// Reported side by side so the decode figure can be read against this machine's speed.
void BM_BaselineFindFields(benchmark::State& state) {
  const std::string flood = make_flood(0);
  Totals totals;
  for (auto _ : state) {
    std::int64_t fields = 0;
    for (char c : flood) fields += c == '\0' ? 1 : 0;
    benchmark::DoNotOptimize(fields);
    totals = {kFrames, kFrames};
  }
  report(state, totals);
}
BENCHMARK(BM_BaselineFindFields)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
