/*
 * Records the CPU ticks and resident pages of a process tree as a series of timestamped samples,
 * then answers questions about time ranges from that series. Each call of sample() lists /proc
 * afresh, keeps the descendants of the root and appends one entry, so the figures are only as fine
 * as the caller's sampling. Roles are stored before the sample that uses them, which is why the
 * queries can look them up with at(). memory_now is the exception: it reads the known processes
 * live instead of using the samples.
 */
#include "tree_sampler.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "figures.hpp"

namespace varnel_gui::page_bench {
namespace {

using nlohmann::json;

std::optional<ProcStat> read_stat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A process can end between the listing of /proc and this read; it is then skipped like any
  // other unreadable one.
  if (!std::getline(file, line)) return std::nullopt;
  // The command name may hold anything: the fields are read after its closing parenthesis.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it. "42 (a b) c) S 7 ..." leaves "S 7 ...", so f[0]
  // is "S" and f[1] the parent, 7.
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  // f[0] is field 3 (state); utime is field 14, stime 15, rss 24.
  if (f.size() < 22) return std::nullopt;
  ProcStat s;
  s.parent = static_cast<pid_t>(std::stol(f[1]));
  // The index is the field number less 3, so utime (14) is f[11] and stime (15) is f[12].
  s.ticks = std::stoll(f[11]) + std::stoll(f[12]);
  s.rss_pages = std::stol(f[21]);
  return s;
}

std::string role_of(pid_t pid, pid_t root) {
  if (pid == root) return "program";
  // The arguments are separated by NUL bytes, so the file is read whole rather than as text lines.
  // If it cannot be read the text is empty and the role becomes "other".
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
  if (text.find("WebKitWebProcess") != std::string::npos) return "web";
  if (text.find("WebKitNetworkProcess") != std::string::npos) return "network";
  return "other";
}

}  // namespace

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void TreeSampler::sample() {
  // Every process is read before any is judged, since in_tree follows parents through this map and
  // they may be listed after their children.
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

std::optional<double> TreeSampler::cpu_pct(double from, double to,
                                           const std::set<std::string>& roles) const {
  const Sample* a = nullptr;
  const Sample* b = nullptr;
  for (const auto& s : samples_) {
    if (a == nullptr && s.at_ms >= from) a = &s;
    if (s.at_ms <= to) b = &s;
  }
  // Also catches a range that falls between two samples, where b lies before a and the difference
  // is negative.
  if (a == nullptr || b == nullptr || b->at_ms - a->at_ms < 200) return std::nullopt;
  long long ticks = 0;
  for (const auto& [pid, end] : b->procs) {
    if (!roles.empty() && !roles.contains(roles_.at(pid))) continue;
    const auto start = a->procs.find(pid);
    // Ticks count from a process's start, so one that began after a is charged in full. One that
    // ended before b is not in b and adds nothing.
    ticks += end.ticks - (start != a->procs.end() ? start->second.ticks : 0);
  }
  const double seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // For example, 30 ticks at 100 ticks per second are 0.3 s of CPU; over 1000 ms between samples
  // that is 30 %. Several busy cores can take it above 100.
  return 100.0 * seconds / ((b->at_ms - a->at_ms) / 1000.0);
}

// With several web processes a sample yields one entry for each, all with the same time.
std::vector<std::pair<double, double>> TreeSampler::web_rss_mib(double from, double to) const {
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

json TreeSampler::rss_mib_end() const {
  json out = json::object();
  if (samples_.empty()) return out;
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  for (const auto& [pid, stat] : samples_.back().procs) {
    out[roles_.at(pid)] =
        out.value(roles_.at(pid), 0.0) + static_cast<double>(stat.rss_pages) * page;
  }
  // Rounded only after the sums are complete, so that rounding errors do not add up across
  // processes.
  for (auto& [role, mib] : out.items()) mib = round_to(mib.get<double>(), 0.1);
  return out;
}

json TreeSampler::memory_now() const {
  json rss = json::object();
  json pss = json::object();
  double rss_total = 0;
  double pss_total = 0;
  const auto add = [](json& out, const std::string& role, double mib) {
    out[role] = out.value(role, 0.0) + mib;
  };
  // roles_ also holds processes that have ended; their file does not open and they add nothing.
  for (const auto& [pid, role] : roles_) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(file, line);) {
      std::istringstream fields(line);
      std::string key;
      double kib = 0;
      // Drops lines whose second word is not a number, such as the address range at the top of the
      // file.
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

json TreeSampler::pids() const {
  json out = json::object();
  for (const auto& [pid, role] : roles_) out[std::to_string(pid)] = role;
  return out;
}

// Checks the process itself and then up to seven ancestors. The limit also guarantees an end if
// the parents, read at slightly different moments, should form a loop. A parent missing from the
// map counts as outside the tree.
bool TreeSampler::in_tree(pid_t pid, const std::map<pid_t, ProcStat>& all) const {
  for (int hops = 0; hops < 8 && pid > 1; ++hops) {
    if (pid == root_) return true;
    const auto up = all.find(pid);
    if (up == all.end()) return false;
    pid = up->second.parent;
  }
  return false;
}

json cpu_by_role(const TreeSampler& sampler, double from, double to) {
  json cpu = json::object();
  const auto put = [&](const char* key, const std::set<std::string>& roles) {
    if (const auto pct = sampler.cpu_pct(from, to, roles)) cpu[key] = round_to(*pct, 0.1);
  };
  // The empty set means no filter, so "all" includes processes of role "other" and can exceed the
  // sum of the three keys below.
  put("all", {});
  put("program", {"program"});
  put("web", {"web"});
  put("network", {"network"});
  return cpu;
}

}  // namespace varnel_gui::page_bench
