/*
 * Builds the parameters for the page script and passes them to run_page, which does the running
 * and measuring. The full pass starts from a market-only set and extends a copy of it for the deep
 * run, so both runs share their market and settling times. An exception from run_page is not
 * caught here and ends the whole pass.
 */
#include "scenarios.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

namespace varnel_gui::page_bench {
namespace {

using nlohmann::json;

// Shared by the full run and the single-phase run, so that their figures are taken at the same
// depth.
const std::vector<std::string> kDepth50{"--ibkr-rows", "50", "--depth", "50"};

}  // namespace

PageRuns run_scenarios(const Options& options, const std::string& display, std::uint16_t port) {
  // A quick pass takes fractions of a second where a run takes seconds.
  const auto seconds = [&](int s) { return options.quick ? json(0.3) : json(s); };
  const json market_only = {{"record", false},
                            {"bench", false},
                            {"market_seconds", seconds(options.market_seconds)},
                            {"settle_ms", options.quick ? 0 : 3000},
                            {"first_frame_limit_ms", 20000},
                            {"min_frames", 0}};
  // A copy, because the shallow run still needs market_only as it is. The update replaces record,
  // bench and min_frames, adds the rest, and leaves the market and settling times alone. The old
  // renderer's flood is capped at the length of the new one's: 30 s asked for against 20 s gives
  // 20 s.
  json bench = market_only;
  bench.update(
      {{"record", true},
       {"bench", true},
       {"min_frames", 5},
       {"depth", 50},
       {"pairs", 3},
       {"frame_runs", options.frame_runs},
       {"tape_runs", options.tape_runs},
       {"gc_pause_ms", options.quick ? 0 : 3000},
       {"replay_seconds", seconds(options.replay_seconds)},
       {"flood_rate", options.flood_rate},
       {"flood_hz", 50},
       {"flood_seconds", seconds(options.flood_seconds)},
       {"old_flood_seconds", seconds(std::min(options.old_flood_seconds, options.flood_seconds))}});

  PageRuns runs;
  // The quick pass leaves out the run at the default depth: it takes the same path.
  if (!options.quick) runs.shallow = run_page(options, display, port, {}, market_only);
  runs.deep = run_page(options, display, port, kDepth50, bench);
  return runs;
}

// Does not look at options.quick: the durations are taken from the options as given, and the
// settling time is fixed.
PageRun run_one_phase(const Options& options, const std::string& display, std::uint16_t port) {
  const json params = {{"record", true},
                       {"bench", false},
                       {"only", options.only},
                       {"market_seconds", options.market_seconds},
                       {"settle_ms", 1000},
                       {"first_frame_limit_ms", 20000},
                       {"min_frames", 5},
                       {"replay_seconds", options.replay_seconds},
                       {"flood_rate", options.flood_rate},
                       {"flood_hz", 50}};
  return run_page(options, display, port, kDepth50, params);
}

}  // namespace varnel_gui::page_bench
