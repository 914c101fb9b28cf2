// The monitor page in the real web view under Xvfb, against varnel-sim's market on 127.0.0.1:
// the CPU of all the program's processes (the program, WebKit's web and network processes)
// at the default depth and at depth 50, then, in the same page, the current book and tape
// beside the old ones (old_renderer.js): frame and tape costs measured inside the page by
// page_probe.js, CPU and memory of steady phases read here from /proc. Ends with one line
// `RESULT {json}`.
//   gui_page_probe [--market-seconds S] [--flood-seconds S] [--old-flood-seconds S]
//                  [--replay-seconds S] [--frame-runs N] [--tape-runs N] [--flood-rate R]
//                  [--compositor] [--quick] [--compare NAME=BUILD]... [--rounds N]
//   --compare NAME=BUILD  also runs BUILD's varnel-gui (BUILD/varnel-gui/varnel-gui; any build,
//     a release one without test hooks too) on the same market, at the default depth and at
//     depth 50, --rounds (3) times, the builds alternating in order and reversed round by round;
//     it reports each one's medians of CPU and its memory (RSS and PSS) beside the others', and
//     its CPU as a multiple of this run's one-cell floor (text_book_cell).
//   gui_page_probe --only PHASE [--market-seconds S] [--replay-seconds S]
//     one steady phase of page_probe.js alone, printing the processes' pids first, to attach
//     a profiler (perf record -p <web pid>) while it runs
// VARNEL_PAGE_BENCH_GUI names another build of varnel-gui to measure in place of this one.
// Needs a varnel-gui built with the test hooks (VARNEL_GUI_TEST_HOOKS=ON).

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

#include "backend_frame.hpp"
#include "compare_builds.hpp"
#include "gui_harness.hpp"
#include "options.hpp"
#include "report.hpp"
#include "scenarios.hpp"
#include "sim_process.hpp"

namespace {

using nlohmann::json;
namespace bench = varnel_gui::page_bench;
namespace harness = varnel_gui::testing;

// One steady phase at depth 50 (its name from page_probe.js), with its CPU by process.
int run_only(const bench::Options& options) {
  varnel::test_support::SimProcess sim;
  harness::Xvfb xvfb(VARNEL_XVFB, harness::kStartLimit);
  const bench::PageRun deep = bench::run_one_phase(options, xvfb.display(), sim.port());
  std::printf("%s\n", deep.cpu.dump().c_str());
  return 0;
}

int run(const bench::Options& options) {
  if (!options.only.empty()) return run_only(options);
  const json backend = bench::backend_frame(options.quick);
  varnel::test_support::SimProcess sim;  // the default market
  harness::Xvfb xvfb(VARNEL_XVFB, harness::kStartLimit);

  const bench::PageRuns runs = bench::run_scenarios(options, xvfb.display(), sim.port());
  const bench::Floor floor = bench::floor_of(runs.deep);
  const json compared = options.compare.empty() ? json(nullptr)
                                                : bench::compare_builds(options, xvfb.display(),
                                                                        sim.port(), floor.cpu_pct);
  const json result = bench::result_of(options, runs, floor, compared, backend);
  bench::print_report(options, result);

  const json& rows = result["tape_flood_max_rows"];
  if (!rows.is_number() || rows.get<int>() > 200) {
    std::fprintf(stderr, "gui_page_probe: the tape held %s rows (at most 200)\n",
                 rows.dump().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(bench::parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gui_page_probe: %s\n", e.what());
    return 1;
  }
}
