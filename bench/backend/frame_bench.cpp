// The cost of one display frame at depth 50 with three market makers per level: both sides
// aggregated, best prices and spread, the metrics update, and the JSON text sent to the page.

#include <benchmark/benchmark.h>

#include "feed_pump.hpp"
#include "messages.hpp"

namespace {

using varnel::book::DepthUpdate;
using varnel::book::Operation;
using varnel::book::Side;

varnel::book::Ordelle book_of(int levels, int makers) {
  static const char* kMakers[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "MEMX"};
  varnel::book::Ordelle book("ABAT");
  int position = 0;
  for (int level = 0; level < levels; ++level) {
    for (int m = 0; m < makers; ++m, ++position) {
      const std::int64_t size = 100 * (1 + (level + m) % 7);
      book.apply_update(
          {position, Operation::Insert, Side::Bid, 100.0 - 0.01 * level, size, kMakers[m % 6]});
      book.apply_update({position, Operation::Insert, Side::Ask, 100.01 + 0.01 * level, size,
                         kMakers[(m + 1) % 6]});
    }
  }
  return book;
}

void BM_Frame(benchmark::State& state) {
  const auto depth = static_cast<std::uint64_t>(state.range(0));
  const auto book = book_of(static_cast<int>(depth), static_cast<int>(state.range(1)));
  varnel::metrics::MetricsTracker metrics;
  for (auto _ : state) {
    auto frame = varnel_gui::book_frame(book, depth);
    varnel_gui::add_metrics(frame, metrics);
    auto json = varnel_gui::to_json(frame);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_Frame)->Args({50, 3})->Args({7, 3})->Unit(benchmark::kMicrosecond);

// The JSON alone, to see its share.
void BM_FrameJson(benchmark::State& state) {
  const auto book = book_of(50, 3);
  varnel::metrics::MetricsTracker metrics;
  auto frame = varnel_gui::book_frame(book, 50);
  varnel_gui::add_metrics(frame, metrics);
  for (auto _ : state) {
    auto json = varnel_gui::to_json(frame);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_FrameJson)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
