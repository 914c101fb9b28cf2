#pragma once
// The CPU time and memory of the program's processes (the program, WebKit's web and network
// processes), read from /proc over time. Single-threaded.

#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varnel_gui::page_bench {

// Now in milliseconds since the epoch: the clock of the samples and of page_probe.js's phases
// (Date.now()), so that the two can be laid side by side.
double epoch_ms();

struct ProcStat {
  pid_t parent = 0;
  long long ticks = 0;  // user + system CPU, in clock ticks
  long rss_pages = 0;
};

// A program and all its descendants, found by parent pid from the pid we started, never by
// name. Each process's role ("program", "web", "network", "other") is fixed when first seen.
class TreeSampler {
 public:
  explicit TreeSampler(pid_t root) : root_(root) {}

  // Reads every process of the tree now.
  void sample();

  // % of one core used over [from, to] (epoch ms) by the processes whose role is in `roles`
  // (all when empty), from the first sample at or after `from` to the last at or before `to`;
  // nullopt when those samples are less than 200 ms apart.
  std::optional<double> cpu_pct(double from, double to,
                                const std::set<std::string>& roles = {}) const;

  // Resident memory of the web process in MiB at each sample within [from, to] (epoch ms), as
  // (epoch ms, MiB).
  std::vector<std::pair<double, double>> web_rss_mib(double from, double to) const;

  // Resident memory in MiB by role at the last sample.
  nlohmann::json rss_mib_end() const;

  // Resident (RSS) and proportional (PSS: shared pages split among the processes that map
  // them) memory in MiB by role, and their totals, read now from /proc/<pid>/smaps_rollup.
  nlohmann::json memory_now() const;

  // pid (as text) -> role of every process seen so far.
  nlohmann::json pids() const;

 private:
  struct Sample {
    double at_ms;
    std::map<pid_t, ProcStat> procs;
  };

  bool in_tree(pid_t pid, const std::map<pid_t, ProcStat>& all) const;

  pid_t root_;
  std::map<pid_t, std::string> roles_;
  std::vector<Sample> samples_;
};

// CPU in % of one core over [from, to] (epoch ms): all the processes ("all"), then each role's
// ("program", "web", "network"); a key is left out when its figure is unknown.
nlohmann::json cpu_by_role(const TreeSampler& sampler, double from, double to);

}  // namespace varnel_gui::page_bench
