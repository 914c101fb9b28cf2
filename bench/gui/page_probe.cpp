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

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "gui_harness.hpp"
#include "sim_process.hpp"

namespace {

using nlohmann::json;
using varnel::test_support::ChildProcess;
using varnel::test_support::Clock;
using namespace std::chrono_literals;
namespace harness = varnel_gui::testing;

struct Options {
  int market_seconds = 20;
  int flood_seconds = 180;
  int old_flood_seconds = 20;
  int replay_seconds = 10;
  int frame_runs = 20;
  int tape_runs = 20;
  int flood_rate = 1000;
  int rounds = 3;
  bool compositor = false;
  bool quick = false;  // a smoke pass: every path, seconds instead of minutes
  std::string only;    // one steady phase alone, for a profiler attached by hand
  std::vector<std::pair<std::string, std::string>> compare;  // name, build folder
};

Options parse(int argc, char** argv) {
  Options o;
  const std::map<std::string, int*> numbers{{"--market-seconds", &o.market_seconds},
                                            {"--flood-seconds", &o.flood_seconds},
                                            {"--old-flood-seconds", &o.old_flood_seconds},
                                            {"--replay-seconds", &o.replay_seconds},
                                            {"--frame-runs", &o.frame_runs},
                                            {"--tape-runs", &o.tape_runs},
                                            {"--flood-rate", &o.flood_rate},
                                            {"--rounds", &o.rounds}};
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--compositor") {
      o.compositor = true;
      continue;
    }
    if (name == "--only" && i + 1 < argc) {
      o.only = argv[++i];
      continue;
    }
    if (name == "--compare" && i + 1 < argc) {
      const std::string value = argv[++i];
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        throw std::runtime_error("--compare wants NAME=BUILD, not " + value);
      }
      o.compare.emplace_back(value.substr(0, equals), value.substr(equals + 1));
      continue;
    }
    if (name == "--quick") {
      o = Options{.market_seconds = 1,
                  .flood_seconds = 1,
                  .old_flood_seconds = 1,
                  .replay_seconds = 1,
                  .frame_runs = 2,
                  .tape_runs = 2,
                  .flood_rate = o.flood_rate,
                  .rounds = 1,
                  .compositor = o.compositor,
                  .quick = true,
                  .only = o.only,
                  .compare = o.compare};
      continue;
    }
    const auto target = numbers.find(name);
    if (target == numbers.end()) throw std::runtime_error("unknown option " + name);
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + name);
    const int value = std::atoi(argv[++i]);
    if (value <= 0) throw std::runtime_error("bad value for " + name + ": " + argv[i]);
    *target->second = value;
  }
  return o;
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double round_to(double value, double step) {
  return std::round(value / step) / std::round(1 / step);
}

// ---- the program's processes, read from /proc ----

struct ProcStat {
  pid_t parent = 0;
  long long ticks = 0;  // user + system CPU, in clock ticks
  long rss_pages = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The command name may hold anything: the fields are read after its closing parenthesis.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  // f[0] is field 3 (state); utime is field 14, stime 15, rss 24.
  if (f.size() < 22) return std::nullopt;
  ProcStat s;
  s.parent = static_cast<pid_t>(std::stol(f[1]));
  s.ticks = std::stoll(f[11]) + std::stoll(f[12]);
  s.rss_pages = std::stol(f[21]);
  return s;
}

std::string role_of(pid_t pid, pid_t root) {
  if (pid == root) return "program";
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  if (text.find("WebKitWebProcess") != std::string::npos) return "web";
  if (text.find("WebKitNetworkProcess") != std::string::npos) return "network";
  return "other";
}

// The CPU time and memory of a program and all its descendants (found by parent pid from
// the pid we started, never by name), sampled over time.
class TreeSampler {
 public:
  explicit TreeSampler(pid_t root) : root_(root) {}

  void sample() {
    std::map<pid_t, ProcStat> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto pid = static_cast<pid_t>(std::stol(name));
      if (const auto s = read_stat(pid)) all[pid] = *s;
    }
    Sample now{epoch_ms(), {}};
    for (const auto& [pid, stat] : all) {
      if (!in_tree(pid, all)) continue;
      if (!roles_.contains(pid)) roles_[pid] = role_of(pid, root_);
      now.procs[pid] = stat;
    }
    samples_.push_back(std::move(now));
  }

  // % of one core used over [from, to] (epoch ms) by the processes whose role is in `roles`
  // (all when empty), from the first sample at or after `from` to the last at or before `to`.
  std::optional<double> cpu_pct(double from, double to,
                                const std::set<std::string>& roles = {}) const {
    const Sample* a = nullptr;
    const Sample* b = nullptr;
    for (const auto& s : samples_) {
      if (a == nullptr && s.at_ms >= from) a = &s;
      if (s.at_ms <= to) b = &s;
    }
    if (a == nullptr || b == nullptr || b->at_ms - a->at_ms < 200) return std::nullopt;
    long long ticks = 0;
    for (const auto& [pid, end] : b->procs) {
      if (!roles.empty() && !roles.contains(roles_.at(pid))) continue;
      const auto start = a->procs.find(pid);
      ticks += end.ticks - (start != a->procs.end() ? start->second.ticks : 0);
    }
    const double seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return 100.0 * seconds / ((b->at_ms - a->at_ms) / 1000.0);
  }

  // Resident memory of the web process in MiB at each sample within [from, to] (epoch ms).
  std::vector<std::pair<double, double>> web_rss_mib(double from, double to) const {
    std::vector<std::pair<double, double>> out;
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    for (const auto& s : samples_) {
      if (s.at_ms < from || s.at_ms > to) continue;
      for (const auto& [pid, stat] : s.procs) {
        if (roles_.at(pid) == "web")
          out.emplace_back(s.at_ms, static_cast<double>(stat.rss_pages) * page);
      }
    }
    return out;
  }

  // Resident memory in MiB by role at the last sample.
  json rss_mib_end() const {
    json out = json::object();
    if (samples_.empty()) return out;
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    for (const auto& [pid, stat] : samples_.back().procs) {
      out[roles_.at(pid)] =
          out.value(roles_.at(pid), 0.0) + static_cast<double>(stat.rss_pages) * page;
    }
    for (auto& [role, mib] : out.items()) mib = round_to(mib.get<double>(), 0.1);
    return out;
  }

  // Resident (RSS) and proportional (PSS: shared pages split among the processes that map
  // them) memory in MiB by role, and their totals, read now from /proc/<pid>/smaps_rollup.
  json memory_now() const {
    json rss = json::object();
    json pss = json::object();
    double rss_total = 0;
    double pss_total = 0;
    const auto add = [](json& out, const std::string& role, double mib) {
      out[role] = out.value(role, 0.0) + mib;
    };
    for (const auto& [pid, role] : roles_) {
      std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
      for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string key;
        double kib = 0;
        if (!(fields >> key >> kib)) continue;
        if (key == "Rss:") {
          add(rss, role, kib / 1024);
          rss_total += kib / 1024;
        } else if (key == "Pss:") {
          add(pss, role, kib / 1024);
          pss_total += kib / 1024;
        }
      }
    }
    rss["total"] = rss_total;
    pss["total"] = pss_total;
    for (json* part : {&rss, &pss}) {
      for (auto& [role, mib] : part->items()) mib = round_to(mib.get<double>(), 0.1);
    }
    return {{"rss", rss}, {"pss", pss}};
  }

  json pids() const {
    json out = json::object();
    for (const auto& [pid, role] : roles_) out[std::to_string(pid)] = role;
    return out;
  }

 private:
  struct Sample {
    double at_ms;
    std::map<pid_t, ProcStat> procs;
  };

  bool in_tree(pid_t pid, const std::map<pid_t, ProcStat>& all) const {
    for (int hops = 0; hops < 8 && pid > 1; ++hops) {
      if (pid == root_) return true;
      const auto up = all.find(pid);
      if (up == all.end()) return false;
      pid = up->second.parent;
    }
    return false;
  }

  pid_t root_;
  std::map<pid_t, std::string> roles_;
  std::vector<Sample> samples_;
};

// ---- one run of the program ----

struct PageRun {
  json seen;
  json cpu;      // phase name -> {all, program, web, network} in % of one core
  json web_rss;  // phase name -> {first, last, max} in MiB
  json rss_end;  // role -> MiB at the end
  json pids;
};

// CPU in % of one core between two instants: all the processes, then each role's.
json cpu_by_role(const TreeSampler& sampler, double from, double to) {
  json cpu = json::object();
  const auto put = [&](const char* key, const std::set<std::string>& roles) {
    if (const auto pct = sampler.cpu_pct(from, to, roles)) cpu[key] = round_to(*pct, 0.1);
  };
  put("all", {});
  put("program", {"program"});
  put("web", {"web"});
  put("network", {"network"});
  return cpu;
}

PageRun run_page(const Options& options, const std::string& display, std::uint16_t port,
                 const std::vector<std::string>& extra_args, const json& params) {
  harness::TempDir dir;
  const std::string fifo = dir.path() + "/page_probe.js";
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
  if (other != nullptr && *other != '\0') argv[0] = other;
  ChildProcess app(argv, env, unset);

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
  const auto deadline = Clock::now() + std::chrono::seconds(180 + 2 * options.market_seconds +
                                                            8 * options.replay_seconds + 2 * flood);
  std::optional<std::string> line;
  bool told = false;
  while (!line && Clock::now() < deadline) {
    sampler.sample();
    if (!told && sampler.pids().size() > 1) {
      // For attaching a profiler by hand (perf record -p <web pid>).
      std::fprintf(stderr, "gui_page_probe: processes %s\n", sampler.pids().dump().c_str());
      told = true;
    }
    line = app.wait_for_line(prefix, Clock::now() + 250ms);
  }
  sampler.sample();
  if (!line) throw std::runtime_error("the page gave no result:\n" + harness::diagnostics(app));
  PageRun run;
  run.seen = json::parse(line->substr(line->find(prefix) + prefix.size()));
  run.rss_end = sampler.rss_mib_end();
  run.pids = sampler.pids();
  for (const auto& phase : run.seen.value("phases", json::array())) {
    const double from = phase["start_ms"];
    const double to = phase["end_ms"];
    run.cpu[phase["name"].get<std::string>()] = cpu_by_role(sampler, from, to);
    const auto rss = sampler.web_rss_mib(from, to);
    if (!rss.empty()) {
      double max = 0;
      for (const auto& [at, mib] : rss) max = std::max(max, mib);
      // From a quarter into the phase: the first seconds fill the tape and warm the caches.
      const auto settled = std::find_if(
          rss.begin(), rss.end(), [&](const auto& s) { return s.first >= from + (to - from) / 4; });
      const double first = settled != rss.end() ? settled->second : rss.front().second;
      run.web_rss[phase["name"].get<std::string>()] = {
          {"first", round_to(rss.front().second, 0.1)},
          {"settled", round_to(first, 0.1)},
          {"last", round_to(rss.back().second, 0.1)},
          {"max", round_to(max, 0.1)},
          {"growth_after_settling", round_to(rss.back().second - first, 0.1)}};
    }
  }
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

// ---- a build's program on the market, seen from outside ----

// Runs `binary` (no test hook needed) against the simulator at `port` with `extra_args`: from
// its window's first map plus a settling time, the CPU of its processes over --market-seconds
// by role, then their memory, then it is ended by its pid.
json run_market(const Options& options, const std::string& binary, const std::string& display,
                std::uint16_t port, const std::vector<std::string>& extra_args) {
  auto env = harness::program_env(VARNEL_GUI_LSAN_SUPPRESSIONS);
  env["DISPLAY"] = display;
  std::vector<std::string> unset{"WAYLAND_DISPLAY", "VARNEL_TEST_SCRIPT"};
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
    while (Clock::now() < until) {
      sampler.sample();
      app.wait_for_line("\x01", std::min(until, Clock::now() + 250ms));
    }
    sampler.sample();
  };
  // The page loads and the first frames come.
  watch(options.quick ? 500ms : 3000ms);
  const double from = epoch_ms();
  watch(std::chrono::milliseconds(options.quick ? 1000 : 1000 * options.market_seconds));
  const double to = epoch_ms();
  json out = {{"cpu", cpu_by_role(sampler, from, to)}, {"memory", sampler.memory_now()}};
  app.signal(SIGTERM);
  if (!app.wait_for_exit(Clock::now() + harness::kExitLimit)) app.signal(SIGKILL);
  return out;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The medians of the runs' figures at `path` ("cpu"/"all", "memory"/"rss"/"web", ...), key by
// key of the first run's object there.
json medians(const std::vector<json>& runs, std::initializer_list<const char*> path) {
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

// Each build of --compare on the same market, `rounds` times, the builds alternating (in the
// given order, then reversed, round by round), at the default depth and at depth 50.
json compare_builds(const Options& options, const std::string& display, std::uint16_t port,
                    const json& floor) {
  struct Runs {
    std::vector<json> shallow;
    std::vector<json> deep;
  };
  std::map<std::string, Runs> runs;
  for (int round = 0; round < options.rounds; ++round) {
    auto order = options.compare;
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

// ---- the backend's frame benchmark ----

// The median time of the 50-level frame's JSON from backend_frame_bench's JSON report: the
// benchmark named for the frame's JSON, else the whole 50-level frame.
json backend_frame(bool quick) {
  std::vector<std::string> argv{VARNEL_BACKEND_FRAME_BENCH, "--benchmark_format=json"};
  if (quick) {
    argv.push_back("--benchmark_min_time=0.01");
  } else {
    argv.insert(argv.end(),
                {"--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"});
  }
  ChildProcess bench(argv);
  const auto status = bench.wait_for_exit(Clock::now() + 300s);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return {{"error", "backend_frame_bench failed: " + harness::tail(bench.err(), 400)}};
  }
  const json report = json::parse(bench.out(), nullptr, false);
  if (report.is_discarded() || !report.contains("benchmarks")) {
    return {{"error", "backend_frame_bench wrote no JSON report"}};
  }
  const auto pick = [&](const auto& wanted) -> json {
    for (const auto& b : report["benchmarks"]) {
      const std::string name = b.value("run_name", b.value("name", ""));
      const bool median = b.value("aggregate_name", "") == "median";
      const bool single = b.value("run_type", "") == "iteration";
      if (wanted(name) && (median || (quick && single))) {
        const double scale = b.value("time_unit", "ns") == "us"   ? 1.0
                             : b.value("time_unit", "ns") == "ms" ? 1000.0
                                                                  : 0.001;
        return {{"us", round_to(b.value("real_time", 0.0) * scale, 0.01)}, {"name", name}};
      }
    }
    return nullptr;
  };
  // By exact name: BM_FrameJsonTree, the old form kept beside it, must never be taken for it.
  json found = pick([](const std::string& n) { return n == "BM_FrameJson"; });
  if (found.is_null())
    found = pick([](const std::string& n) { return n.find("Frame/50") != std::string::npos; });
  if (found.is_null()) return {{"error", "no 50-level frame benchmark in backend_frame_bench"}};
  return found;
}

// ---- report ----

json at(const json& value, std::initializer_list<const char*> path) {
  const json* v = &value;
  for (const char* key : path) {
    if (!v->is_object() || !v->contains(key)) return nullptr;
    v = &(*v)[key];
  }
  return *v;
}

void print_pair(const char* what, const json& pair, const char* unit) {
  const auto num = [](const json& v) { return v.is_number() ? v.get<double>() : -1.0; };
  const double now = num(pair["new"]);
  const double old = num(pair["old"]);
  std::printf("%-44s new %8.3f %s   old %8.3f %s   new/old %.2f\n", what, now, unit, old, unit,
              old > 0 ? now / old : 0.0);
}

// One steady phase at depth 50 (its name from page_probe.js), with its CPU by process.
int run_only(const Options& options) {
  varnel::test_support::SimProcess sim;
  harness::Xvfb xvfb(VARNEL_XVFB, harness::kStartLimit);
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
  const PageRun deep =
      run_page(options, xvfb.display(), sim.port(), {"--ibkr-rows", "50", "--depth", "50"}, params);
  std::printf("%s\n", deep.cpu.dump().c_str());
  return 0;
}

int run(const Options& options) {
  if (!options.only.empty()) return run_only(options);
  const json backend = backend_frame(options.quick);
  varnel::test_support::SimProcess sim;  // the default market
  harness::Xvfb xvfb(VARNEL_XVFB, harness::kStartLimit);

  // A quick pass takes fractions of a second where a run takes seconds.
  const auto seconds = [&](int s) { return options.quick ? json(0.3) : json(s); };
  const json market_only = {{"record", false},
                            {"bench", false},
                            {"market_seconds", seconds(options.market_seconds)},
                            {"settle_ms", options.quick ? 0 : 3000},
                            {"first_frame_limit_ms", 20000},
                            {"min_frames", 0}};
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

  // The quick pass leaves out the run at the default depth: it takes the same path.
  const PageRun shallow =
      options.quick ? PageRun{} : run_page(options, xvfb.display(), sim.port(), {}, market_only);
  const PageRun deep =
      run_page(options, xvfb.display(), sim.port(), {"--ibkr-rows", "50", "--depth", "50"}, bench);
  const json& seen = deep.seen;

  const auto cpu = [&](const PageRun& r, const std::string& phase, const char* who) {
    return at(r.cpu, {phase.c_str(), who});
  };
  const auto median = [&](std::initializer_list<const char*> path) {
    const json v = at(seen, path);
    return v.is_object() && v.contains("median") ? v["median"] : json(nullptr);
  };
  // Web process CPU per update, painting included: % of a core at a known rate.
  const auto ms_per_update = [&](const std::string& phase, double per_second) -> json {
    const json pct = cpu(deep, phase, "web");
    if (!pct.is_number()) return nullptr;
    return round_to(10.0 * pct.get<double>() / per_second, 0.01);
  };

  // The floor of any update: one book cell changing 10 times a second, all the processes; the
  // median of its three samples.
  json floor = nullptr;
  json floor_samples = json::array();
  json floor_web_ms = nullptr;
  {
    std::vector<double> samples;
    std::vector<double> web;
    for (const char* phase : {"text_book_cell", "text_book_cell_2", "text_book_cell_3"}) {
      const json pct = cpu(deep, phase, "all");
      if (pct.is_number()) samples.push_back(pct.get<double>());
      floor_samples.push_back(pct);
      const json ms = ms_per_update(phase, 10);
      if (ms.is_number()) web.push_back(ms.get<double>());
    }
    if (!samples.empty()) floor = round_to(median_of(samples), 0.1);
    if (!web.empty()) floor_web_ms = round_to(median_of(web), 0.01);
  }
  const auto ratio = [&](const json& pct) -> json {
    if (!pct.is_number() || !floor.is_number() || floor.get<double>() <= 0) return nullptr;
    return round_to(pct.get<double>() / floor.get<double>(), 0.01);
  };
  const json compared = options.compare.empty()
                            ? json(nullptr)
                            : compare_builds(options, xvfb.display(), sim.port(), floor);

  json result = {
      {"compositor", options.compositor},
      {"floor_cpu_pct", floor},
      {"floor_cpu_pct_samples", floor_samples},
      {"ratio_default", ratio(cpu(shallow, "market", "all"))},
      {"ratio_depth50", ratio(cpu(deep, "market", "all"))},
      {"compare", compared},
      {"frame_ms_realistic", median({"frame_ms", "realistic", "new"})},
      {"old_frame_ms_realistic", median({"frame_ms", "realistic", "old"})},
      {"frame_ms_all_changed", median({"frame_ms", "all_changed", "new"})},
      {"old_frame_ms_all_changed", median({"frame_ms", "all_changed", "old"})},
      {"tape_ms_per_100_trades", median({"tape_ms", "batch100", "new"})},
      {"old_tape_ms_per_100_trades", median({"tape_ms", "batch100", "old"})},
      {"tape_ms_one_trade", median({"tape_ms", "one", "new"})},
      {"old_tape_ms_one_trade", median({"tape_ms", "one", "old"})},
      {"frame_parse_ms", median({"frame_parse_ms"})},
      {"web_rss_mib_end", round_to(deep.rss_end.value("web", 0.0), 0.1)},
      {"rss_mib_end", deep.rss_end},
      {"cpu_pct_default", cpu(shallow, "market", "all")},
      {"cpu_pct_depth50", cpu(deep, "market", "all")},
      {"cpu_pct_by_process_default", at(shallow.cpu, {"market"})},
      {"cpu_pct_by_process_depth50", at(deep.cpu, {"market"})},
      {"backend_frame_us", backend.value("us", json(nullptr))},
      {"backend_frame_bench", backend.value("name", backend.value("error", ""))},
      {"web_cpu_ms_per_frame_depth50", ms_per_update("frames_depth50_new", 10)},
      {"old_web_cpu_ms_per_frame_depth50", ms_per_update("frames_depth50_old", 10)},
      {"web_cpu_ms_per_frame_depth7", ms_per_update("frames_depth7_new", 10)},
      {"old_web_cpu_ms_per_frame_depth7", ms_per_update("frames_depth7_old", 10)},
      {"web_cpu_ms_per_trade_at_5ps", ms_per_update("trades_5ps_new", 5)},
      {"old_web_cpu_ms_per_trade_at_5ps", ms_per_update("trades_5ps_old", 5)},
      {"web_cpu_ms_one_text_footer", ms_per_update("text_footer", 10)},
      {"web_cpu_ms_one_text_book_cell", floor_web_ms},
      {"web_cpu_ms_two_texts_top_and_bottom", ms_per_update("text_top_and_bottom", 10)},
      {"web_cpu_pct_idle", cpu(deep, "idle", "web")},
      {"tape_flood_web_cpu_pct", cpu(deep, "flood_new", "web")},
      {"old_tape_flood_web_cpu_pct", cpu(deep, "flood_old", "web")},
      {"tape_flood_trades_per_s", nullptr},
      {"tape_flood_max_rows", nullptr},
      {"tape_flood_web_rss_mib", at(deep.web_rss, {"flood_new"})},
      {"cells_changed_pct", seen.value("cells_changed_pct", json(nullptr))},
      {"frames_recorded", seen.value("frames_recorded", 0)},
      {"book_rows", seen.value("book_rows", 0)},
      {"calibration_ms", at(seen, {"calibration", "ms"})},
      {"phase_cpu_pct", deep.cpu},
  };
  for (const auto& phase : seen["phases"]) {
    if (phase["name"] == "flood_new") {
      result["tape_flood_trades_per_s"] = phase["trades_per_second"];
      result["tape_flood_max_rows"] = phase["max_rows"];
      result["tape_flood_seconds"] =
          round_to((phase["end_ms"].get<double>() - phase["start_ms"].get<double>()) / 1000, 0.1);
    }
    if (phase["name"] == "flood_old") result["old_tape_flood_max_rows"] = phase["max_rows"];
  }

  std::printf(
      "== varnel-sim's default market for %d s, all the program's processes, %% of one core "
      "(compositor %s)\n",
      options.market_seconds, options.compositor ? "on" : "off");
  std::printf("default depth: %s\ndepth 50, 50 rows: %s\n",
              result["cpu_pct_by_process_default"].dump().c_str(),
              result["cpu_pct_by_process_depth50"].dump().c_str());
  std::printf(
      "== depth 50 in the page: %d frames recorded, %d rows, cells changed per frame %s %%\n",
      result["frames_recorded"].get<int>(), result["book_rows"].get<int>(),
      result["cells_changed_pct"].dump().c_str());
  std::printf(
      "(medians of %d runs; handler + style + layout; the timer steps in 1 ms, so runs of ten)\n",
      options.frame_runs);
  print_pair("frame, recorded market",
             {{"new", result["frame_ms_realistic"]}, {"old", result["old_frame_ms_realistic"]}},
             "ms");
  print_pair("frame, every cell changes",
             {{"new", result["frame_ms_all_changed"]}, {"old", result["old_frame_ms_all_changed"]}},
             "ms");
  print_pair(
      "tape, 100 trades from JSON text to layout",
      {{"new", result["tape_ms_per_100_trades"]}, {"old", result["old_tape_ms_per_100_trades"]}},
      "ms");
  print_pair("tape, one trade",
             {{"new", result["tape_ms_one_trade"]}, {"old", result["old_tape_ms_one_trade"]}},
             "ms");
  std::printf("JSON.parse of one 50-level frame: %s ms\n", result["frame_parse_ms"].dump().c_str());
  std::printf("== web process CPU per update at a steady rate, painting included (idle: %s %%)\n",
              result["web_cpu_pct_idle"].dump().c_str());
  print_pair("frame at depth 50, 10/s",
             {{"new", result["web_cpu_ms_per_frame_depth50"]},
              {"old", result["old_web_cpu_ms_per_frame_depth50"]}},
             "ms");
  print_pair("frame at depth 7, 10/s",
             {{"new", result["web_cpu_ms_per_frame_depth7"]},
              {"old", result["old_web_cpu_ms_per_frame_depth7"]}},
             "ms");
  print_pair("trade, 5/s",
             {{"new", result["web_cpu_ms_per_trade_at_5ps"]},
              {"old", result["old_web_cpu_ms_per_trade_at_5ps"]}},
             "ms");
  std::printf(
      "texts changed 10/s: the footer's %s ms, a book cell's %s ms, "
      "the footer's and a statistic's %s ms\n",
      result["web_cpu_ms_one_text_footer"].dump().c_str(),
      result["web_cpu_ms_one_text_book_cell"].dump().c_str(),
      result["web_cpu_ms_two_texts_top_and_bottom"].dump().c_str());
  std::printf("== tape flood at %d trades/s: web process %% of one core\n", options.flood_rate);
  print_pair(
      "web process CPU",
      {{"new", result["tape_flood_web_cpu_pct"]}, {"old", result["old_tape_flood_web_cpu_pct"]}},
      "% ");
  std::printf("rows held at most: %s; web process RSS over %s s: %s\n",
              result["tape_flood_max_rows"].dump().c_str(),
              result.value("tape_flood_seconds", json(0)).dump().c_str(),
              result["tape_flood_web_rss_mib"].dump().c_str());
  std::printf("memory at the end (MiB): %s\n", result["rss_mib_end"].dump().c_str());
  std::printf("backend: %s = %s us\n", result["backend_frame_bench"].dump().c_str(),
              result["backend_frame_us"].dump().c_str());
  std::printf("CPU by phase at depth 50 (%% of one core): %s\n", deep.cpu.dump().c_str());
  std::printf("calibration: 20 million loop steps of plain script in %s ms\n",
              result["calibration_ms"].dump().c_str());
  if (!compared.is_null()) {
    std::printf(
        "== side by side on the same market, medians of %d runs each; %% of one core, and as a "
        "multiple of the one-cell floor (%s %%)\n",
        options.rounds, floor.dump().c_str());
    for (const auto& [name, c] : compared.items()) {
      std::printf(
          "%-10s default %5s %% (%5sx)  depth 50 %5s %% (%5sx)  by process %s / %s\n"
          "%-10s memory at the default depth, MiB: RSS %s  PSS %s\n",
          name.c_str(), c["cpu_pct_default"].dump().c_str(), c["ratio_default"].dump().c_str(),
          c["cpu_pct_depth50"].dump().c_str(), c["ratio_depth50"].dump().c_str(),
          c["cpu_pct_by_process_default"].dump().c_str(),
          c["cpu_pct_by_process_depth50"].dump().c_str(), "",
          c["memory_mib_default"]["rss"].dump().c_str(),
          c["memory_mib_default"]["pss"].dump().c_str());
    }
  }
  std::printf("RESULT %s\n", result.dump().c_str());

  const json rows = result["tape_flood_max_rows"];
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
    return run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gui_page_probe: %s\n", e.what());
    return 1;
  }
}
