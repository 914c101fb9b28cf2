// The market-data core on the hot path: applying depth records, and building
// one display frame (two aggregations, best prices, metrics).

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "varnel/book/ordelle.hpp"
#include "varnel/metrics/metrics_tracker.hpp"

namespace {

using varnel::book::DepthUpdate;
using varnel::book::Operation;
using varnel::book::Ordelle;
using varnel::book::Side;

// Builds repeatable streams of depth records from fixed seeds and feeds them to a book, either
// inside the timed loop or beforehand to prepare one. The stream builder tracks which positions
// are live, so its inserts, updates and deletes follow one another sensibly when applied in order.
// The frame and aggregation benchmarks then only read a const book, so their iterations all see
// the same rows.
constexpr std::array<const char*, 6> kVenues{"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX"};

// A stream shaped like smart depth: rows fill positions 0..rows-1, then
// mostly updates with some deletes and re-inserts, prices on a cent grid.
std::vector<DepthUpdate> mixed_stream(int rows, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> position(0, rows - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> size(1, 5000);
  std::uniform_int_distribution<int> venue(0, kVenues.size() - 1);
  std::vector<bool> live_bid(rows), live_ask(rows);
  std::vector<DepthUpdate> out;
  out.reserve(count);
  while (out.size() < count) {
    // Side and position are drawn first because the live flag at that place decides the operation.
    // An empty place gets an insert; a live one gets an update in about 85 of 100 draws, otherwise
    // a delete.
    const Side side = percent(rng) < 50 ? Side::Bid : Side::Ask;
    const int pos = position(rng);
    auto live = side == Side::Bid ? live_bid.begin() + pos : live_ask.begin() + pos;
    Operation op = Operation::Insert;
    if (*live) op = percent(rng) < 85 ? Operation::Update : Operation::Delete;
    *live = op != Operation::Delete;
    // The 0 to 2 cents of jitter let neighbouring positions share a price. Position 3 with a
    // jitter of 2 gives 0.05, so a bid at 9.95 or an ask at 10.06.
    const double level = (pos + percent(rng) % 3) * 0.01;
    const double price = side == Side::Bid ? 10.00 - level : 10.01 + level;
    out.push_back(DepthUpdate{pos, op, side, price, size(rng), kVenues[venue(rng)]});
  }
  return out;
}

void BM_ApplyUpdate(benchmark::State& state) {
  const auto stream = mixed_stream(static_cast<int>(state.range(0)), 1 << 16, 7);
  Ordelle book("ABAT");
  std::size_t i = 0;
  for (auto _ : state) {
    book.apply_update(stream[i]);  // a copy, as a record arrives off the queue
    // The mask wraps the index only because the stream's length, 65536, is a power of two.
    i = (i + 1) & (stream.size() - 1);
  }
  benchmark::DoNotOptimize(book.update_count);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyUpdate)->Arg(10)->Arg(50);

Ordelle full_book(int rows) {
  Ordelle book("ABAT");
  for (const auto& u : mixed_stream(rows, static_cast<std::size_t>(rows) * 40, 11)) {
    book.apply_update(u);
  }
  for (int pos = 0; pos < rows; ++pos) {  // every position filled
    // Every third position has a zero offset, so positions 0, 3 and 6 share the price 10.00, while
    // position 4 gets 9.96 and position 5 gets 9.90.
    book.apply_update(DepthUpdate{pos, Operation::Update, Side::Bid, 10.00 - pos * 0.01 * (pos % 3),
                                  100 + pos, kVenues[pos % kVenues.size()]});
    book.apply_update(DepthUpdate{pos, Operation::Update, Side::Ask, 10.01 + pos * 0.01 * (pos % 3),
                                  100 + pos, kVenues[(pos + 1) % kVenues.size()]});
  }
  return book;
}

// Everything the depth pump does for one frame except the JSON.
void BM_Frame(benchmark::State& state) {
  const Ordelle book = full_book(static_cast<int>(state.range(0)));
  const auto depth = static_cast<std::size_t>(state.range(1));
  varnel::metrics::MetricsTracker tracker;
  for (auto _ : state) {
    auto bids = Ordelle::aggregate(book.bids, depth, true);
    auto asks = Ordelle::aggregate(book.asks, depth, false);
    const auto best_bid = book.best_bid();
    const auto best_ask = book.best_ask();
    auto snapshot = tracker.update(bids, asks, best_bid);
    benchmark::DoNotOptimize(best_ask);
    benchmark::DoNotOptimize(snapshot);
    benchmark::DoNotOptimize(bids.data());
    benchmark::DoNotOptimize(asks.data());
  }
}
BENCHMARK(BM_Frame)->Args({50, 50})->Args({10, 7});

void BM_Aggregate(benchmark::State& state) {
  const Ordelle book = full_book(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto levels = Ordelle::aggregate(book.bids, 50, true);
    benchmark::DoNotOptimize(levels.data());
  }
  // Items are the rows in the book, not the levels returned, so 500 rows count as 500 although 50
  // levels are asked for.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Aggregate)->Arg(50)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
