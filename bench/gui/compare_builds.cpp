/*
 * Measures complete builds from outside by sampling their process trees, then reduces the repeated
 * runs to medians. Each run starts a new process, lets it settle, measures it and ends it before
 * the next one starts, so that two builds do not compete for the machine. Results are gathered by
 * build name and by depth, and the floor enters at the end, as the divisor of the ratios.
 */
#include "compare_builds.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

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

// Runs `binary` against the simulator at `port` with `extra_args`: from its window's first map
// plus a settling time, the CPU of its processes over --market-seconds by role, then their
// memory, then it is ended by its pid.
json run_market(const Options& options, const std::string& binary, const std::string& display,
                std::uint16_t port, const std::vector<std::string>& extra_args) {
  auto env = harness::program_env(VARNEL_GUI_LSAN_SUPPRESSIONS);
  env["DISPLAY"] = display;
  // Without WAYLAND_DISPLAY the program cannot pick up the desktop's Wayland session instead of
  // the X display given here, and an inherited test script must not drive a run meant to be plain.
  std::vector<std::string> unset{"WAYLAND_DISPLAY", "VARNEL_TEST_SCRIPT"};
  // The variable has to be removed, not merely left unset here, or a value inherited from the
  // caller's shell would still reach the program.
  if (options.compositor)
    unset.push_back("WEBKIT_DISABLE_COMPOSITING_MODE");
  else
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  std::vector<std::string> argv{binary, "ABAT", "--port", std::to_string(port)};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  ChildProcess app(argv, env, unset);
  if (!app.wait_for_line("Window 'main' shown", Clock::now() + harness::kStartLimit)) {
    throw std::runtime_error(binary + " showed no window:\n" + harness::diagnostics(app));
  }
  TreeSampler sampler(app.pid());
  // Samples while reading the program's output, so that its log never fills the pipe.
  const auto watch = [&](std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    // The wait looks for a control character that log lines are not expected to hold, so it serves
    // as a pause of up to 250 ms that keeps reading output. Taking the earlier of the two times
    // stops the last pause from running past the span.
    while (Clock::now() < until) {
      sampler.sample();
      app.wait_for_line("\x01", std::min(until, Clock::now() + 250ms));
    }
    // One more sample at the end, so that the span's last stretch is covered too.
    sampler.sample();
  };
  // The page loads and the first frames come.
  watch(options.quick ? 500ms : 3000ms);
  // The CPU window opens after the settling watch, which keeps start-up and page loading out of
  // the figure.
  const double from = epoch_ms();
  watch(std::chrono::milliseconds(options.quick ? 1000 : 1000 * options.market_seconds));
  const double to = epoch_ms();
  // Memory is read while the processes still run, so this has to come before the signal.
  json out = {{"cpu", cpu_by_role(sampler, from, to)}, {"memory", sampler.memory_now()}};
  app.signal(SIGTERM);
  if (!app.wait_for_exit(Clock::now() + harness::kExitLimit)) app.signal(SIGKILL);
  return out;
}

// The medians of the runs' figures at `path` ("cpu"/"all", "memory"/"rss"/"web", ...), key by
// key of the first run's object there.
json medians(const std::vector<json>& runs, std::initializer_list<const char*> path) {
  // The keys come from the first run: one that appears only in later runs is left out, and a run
  // without a number for a key is skipped for that key. The path itself must exist in every run,
  // because indexing a const json does not create what is absent.
  json out = json::object();
  if (runs.empty()) return out;
  const json* first = &runs.front();
  for (const char* key : path) first = &(*first)[key];
  for (const auto& [key, unused] : first->items()) {
    std::vector<double> values;
    for (const json& run : runs) {
      const json* v = &run;
      for (const char* step : path) v = &(*v)[step];
      if (v->contains(key) && (*v)[key].is_number()) values.push_back((*v)[key].get<double>());
    }
    out[key] = round_to(median_of(values), 0.1);
  }
  return out;
}

}  // namespace

json compare_builds(const Options& options, const std::string& display, std::uint16_t port,
                    const json& floor) {
  struct Runs {
    std::vector<json> shallow;
    std::vector<json> deep;
  };
  // Keyed by the name given to --compare, so names must differ: runs under the same name are
  // pooled.
  std::map<std::string, Runs> runs;
  for (int round = 0; round < options.rounds; ++round) {
    auto order = options.compare;
    // With builds A and B the rounds go A B, B A, A B, so a slow drift of the machine, such as
    // warming up, does not always fall on the same build.
    if (round % 2 == 1) std::reverse(order.begin(), order.end());
    for (const bool deep : {false, true}) {
      for (const auto& [name, build] : order) {
        const std::string binary = build + "/varnel-gui/varnel-gui";
        std::vector<std::string> args;
        if (deep) args = {"--ibkr-rows", "50", "--depth", "50"};
        json one = run_market(options, binary, display, port, args);
        std::fprintf(stderr, "gui_page_probe: round %d, %s, %s: %s\n", round + 1, name.c_str(),
                     deep ? "depth 50" : "default depth", one.dump().c_str());
        (deep ? runs[name].deep : runs[name].shallow).push_back(std::move(one));
      }
    }
  }
  json out = json::object();
  for (const auto& [name, build] : options.compare) {
    const Runs& r = runs[name];
    const json shallow = medians(r.shallow, {"cpu"});
    const json deep = medians(r.deep, {"cpu"});
    // The ratio is null unless the floor is a positive number and the CPU figures have a total. A
    // total of 12 over a floor of 8 gives 1.5.
    const auto ratio = [&](const json& cpu) -> json {
      if (!floor.is_number() || floor.get<double>() <= 0 || !cpu.contains("all")) return nullptr;
      return round_to(cpu["all"].get<double>() / floor.get<double>(), 0.01);
    };
    out[name] = {{"build", build},
                 {"cpu_pct_default", shallow.value("all", json(nullptr))},
                 {"cpu_pct_depth50", deep.value("all", json(nullptr))},
                 {"ratio_default", ratio(shallow)},
                 {"ratio_depth50", ratio(deep)},
                 {"cpu_pct_by_process_default", shallow},
                 {"cpu_pct_by_process_depth50", deep},
                 {"memory_mib_default",
                  {{"rss", medians(r.shallow, {"memory", "rss"})},
                   {"pss", medians(r.shallow, {"memory", "pss"})}}},
                 {"memory_mib_depth50",
                  {{"rss", medians(r.deep, {"memory", "rss"})},
                   {"pss", medians(r.deep, {"memory", "pss"})}}},
                 {"runs", options.rounds}};
  }
  return out;
}

}  // namespace varnel_gui::page_bench
