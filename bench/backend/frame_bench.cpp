// The cost of one display frame at depth 50 with three market makers per level: both sides
// aggregated, best prices and spread, the metrics update, and the JSON text sent to the page.
// Side by side, the frame's JSON and its encoding for the page's script as the backend and the
// shell write them now (TextWriter; no second parse) and as they did before (an
// nlohmann::ordered_json tree, tests/backend/tree_messages.hpp; the payload parsed again and
// escaped through nlohmann). The counter same_as_tree is 1 when the text is the tree's, byte for
// byte.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "events.hpp"
#include "feed_pump.hpp"
#include "messages.hpp"
#include "tree_messages.hpp"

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

varnel_gui::DepthUpdatePayload frame_of(int levels) {
  const auto book = book_of(levels, 3);
  varnel::metrics::MetricsTracker metrics;
  auto frame = varnel_gui::book_frame(book, static_cast<std::uint64_t>(levels));
  varnel_gui::add_metrics(frame, metrics);
  return frame;
}

// The shell's earlier encoding: the payload parsed to check it, then the whole entry escaped as
// a JSON string through nlohmann.
std::optional<std::string> tree_encode_event(std::string_view name, std::string_view payload) {
  using nlohmann::json;
  if (!json::accept(payload)) return std::nullopt;
  std::string entry = "[";
  entry += json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace);
  entry += ',';
  entry += payload;
  entry += ']';
  std::string quoted = json(entry).dump(-1, ' ', false, json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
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

// The JSON alone, to see its share: the writer, then the tree it replaced.
void BM_FrameJson(benchmark::State& state) {
  const auto frame = frame_of(50);
  for (auto _ : state) {
    auto json = varnel_gui::to_json(frame);
    benchmark::DoNotOptimize(json);
  }
  state.counters["same_as_tree"] = varnel_gui::to_json(frame) == varnel_gui::tree::to_json(frame);
  state.counters["bytes"] = static_cast<double>(varnel_gui::to_json(frame).str().size());
}
BENCHMARK(BM_FrameJson)->Unit(benchmark::kMicrosecond);

void BM_FrameJsonTree(benchmark::State& state) {
  const auto frame = frame_of(50);
  for (auto _ : state) {
    auto json = varnel_gui::tree::to_json(frame);
    benchmark::DoNotOptimize(json);
  }
  state.counters["same_as_tree"] = 1;
}
BENCHMARK(BM_FrameJsonTree)->Unit(benchmark::kMicrosecond);

// The frame's text made a piece of the page's script, on the emitting thread: escaped only, then
// parsed again and escaped through nlohmann as before.
void BM_FrameEncode(benchmark::State& state) {
  const auto json = varnel_gui::to_json(frame_of(50));
  for (auto _ : state) {
    auto encoded = varnel_gui::shell::encode_event(varnel_gui::kDepthUpdateEvent, json);
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["same_as_tree"] =
      varnel_gui::shell::encode_event(varnel_gui::kDepthUpdateEvent, json) ==
      tree_encode_event(varnel_gui::kDepthUpdateEvent, json.view());
}
BENCHMARK(BM_FrameEncode)->Unit(benchmark::kMicrosecond);

void BM_FrameEncodeTree(benchmark::State& state) {
  const auto json = varnel_gui::tree::to_json(frame_of(50));
  for (auto _ : state) {
    auto encoded = tree_encode_event(varnel_gui::kDepthUpdateEvent, json);
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["same_as_tree"] = 1;
}
BENCHMARK(BM_FrameEncodeTree)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
