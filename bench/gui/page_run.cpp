/*
 * Runs the program once with a script fed through a FIFO and samples its process tree while the
 * page does its own measuring. The page's result line carries the start and end of each phase, and
 * these times select the samples that give CPU and web process memory per phase. Sampling
 * therefore has to cover the whole script, and the page's times must be on the same clock as the
 * samples.
 */
#include "page_run.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "child_process.hpp"
#include "figures.hpp"
#include "gui_harness.hpp"
#include "tree_sampler.hpp"

namespace varnel_gui::page_bench {
namespace {

using nlohmann::json;
using varnel::test_support::ChildProcess;
using varnel::test_support::Clock;
using namespace std::chrono_literals;
namespace harness = varnel_gui::testing;

// The web process's memory over each phase of the script.
json web_rss_by_phase(const TreeSampler& sampler, const json& phases) {
  // Stays null when no phase has a sample.
  json out;
  for (const auto& phase : phases) {
    const double from = phase["start_ms"];
    const double to = phase["end_ms"];
    const auto rss = sampler.web_rss_mib(from, to);
    // The front and back reads below need at least one sample.
    if (rss.empty()) continue;
    double max = 0;
    for (const auto& [at, mib] : rss) max = std::max(max, mib);
    // From a quarter into the phase: the first seconds fill the tape and warm the caches.
    const auto settled = std::find_if(
        rss.begin(), rss.end(), [&](const auto& s) { return s.first >= from + (to - from) / 4; });
    // A phase from 0 to 8000 ms counts as settled from 2000. With 100 MiB at 250 ms, 130 at 2100
    // and 133 at the end, growth is 3 and not 33. If no sample falls that late, the first one
    // stands in.
    const double first = settled != rss.end() ? settled->second : rss.front().second;
    out[phase["name"].get<std::string>()] = {
        {"first", round_to(rss.front().second, 0.1)},
        {"settled", round_to(first, 0.1)},
        {"last", round_to(rss.back().second, 0.1)},
        {"max", round_to(max, 0.1)},
        {"growth_after_settling", round_to(rss.back().second - first, 0.1)}};
  }
  return out;
}

}  // namespace

PageRun run_page(const Options& options, const std::string& display, std::uint16_t port,
                 const std::vector<std::string>& extra_args, const json& params) {
  harness::TempDir dir;
  const std::string fifo = dir.path() + "/page_probe.js";
  // The FIFO has to exist before the program starts, since the program is given its path.
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo " + fifo + ": " + std::strerror(errno));
  }
  auto env = harness::program_env(VARNEL_GUI_LSAN_SUPPRESSIONS);
  env["DISPLAY"] = display;
  env["VARNEL_TEST_SCRIPT"] = fifo;
  std::vector<std::string> unset{"WAYLAND_DISPLAY"};
  if (options.compositor)
    unset.push_back("WEBKIT_DISABLE_COMPOSITING_MODE");
  else
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  std::vector<std::string> argv{VARNEL_GUI_BINARY, "ABAT", "--port", std::to_string(port)};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // Another build of the program (its WebKit settings, say) can be measured in its place.
  const char* other = std::getenv("VARNEL_PAGE_BENCH_GUI");
  // An empty variable counts as not set.
  if (other != nullptr && *other != '\0') argv[0] = other;
  ChildProcess app(argv, env, unset);

  // The parameters come first, then the old renderer, then the probe, so that each part can use
  // what stands above it.
  const std::string script = "const params = " + params.dump() + ";\n" +
                             harness::read_text(VARNEL_PAGE_OLD_RENDERER) + "\n" +
                             harness::read_text(VARNEL_PAGE_BENCH_SCRIPT);
  if (!harness::write_fifo(fifo, script, Clock::now() + harness::kStartLimit)) {
    throw std::runtime_error("the page did not load within 60 s:\n" + harness::diagnostics(app));
  }
  TreeSampler sampler(app.pid());
  const std::string prefix = "Test script result: ";
  const int flood =
      static_cast<int>(params.value("old_flood_seconds", 0.0) + params.value("flood_seconds", 0.0));
  // The limit grows with the work asked for: 20 s of market, 10 s of replay and 200 s of flood
  // allow 180 + 40 + 80 + 400 = 700 s.
  const auto deadline = Clock::now() + std::chrono::seconds(180 + 2 * options.market_seconds +
                                                            8 * options.replay_seconds + 2 * flood);
  std::optional<std::string> line;
  bool told = false;
  while (!line && Clock::now() < deadline) {
    sampler.sample();
    // Waits until the program has child processes, so that the printed list is of use to a
    // profiler.
    if (!told && sampler.pids().size() > 1) {
      // For attaching a profiler by hand (perf record -p <web pid>).
      std::fprintf(stderr, "gui_page_probe: processes %s\n", sampler.pids().dump().c_str());
      told = true;
    }
    // This wait also paces the sampling, at up to 250 ms a turn, and keeps reading the program's
    // output.
    line = app.wait_for_line(prefix, Clock::now() + 250ms);
  }
  // Covers the stretch between the last turn of the loop and the result.
  sampler.sample();
  if (!line) throw std::runtime_error("the page gave no result:\n" + harness::diagnostics(app));
  PageRun run;
  // Anything the logger puts before the marker is skipped, and the rest of the line is the JSON.
  run.seen = json::parse(line->substr(line->find(prefix) + prefix.size()));
  run.rss_end = sampler.rss_mib_end();
  run.pids = sampler.pids();
  const json phases = run.seen.value("phases", json::array());
  for (const auto& phase : phases) {
    // Stored by phase name, so two phases with the same name would leave the later one's figures.
    run.cpu[phase["name"].get<std::string>()] =
        cpu_by_role(sampler, phase["start_ms"].get<double>(), phase["end_ms"].get<double>());
  }
  run.web_rss = web_rss_by_phase(sampler, phases);
  // No signal is sent: the program is expected to end by itself after the script. An error
  // reported by the page is thrown ahead of a bad exit status because it says more about the
  // cause, and running past the exit limit counts as a bad exit.
  const auto status = app.wait_for_exit(Clock::now() + harness::kExitLimit);
  if (run.seen.contains("error")) {
    throw std::runtime_error("the page script failed: " + run.seen["error"].get<std::string>());
  }
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    throw std::runtime_error("varnel-gui did not end cleanly after the run" +
                             harness::diagnostics(app));
  }
  return run;
}

}  // namespace varnel_gui::page_bench
