/*
 * Runs the backend's frame benchmark as a child process and reduces its JSON report to one figure
 * in microseconds. A failed or timed-out run, unreadable output and a report without a matching
 * benchmark each come back as an object with an error key rather than as an exception.
 */
#include "backend_frame.hpp"

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "figures.hpp"
#include "gui_harness.hpp"

namespace varnel_gui::page_bench {

using nlohmann::json;
using varnel::test_support::ChildProcess;
using varnel::test_support::Clock;
using namespace std::chrono_literals;
namespace harness = varnel_gui::testing;

json backend_frame(bool quick) {
  std::vector<std::string> argv{VARNEL_BACKEND_FRAME_BENCH, "--benchmark_format=json"};
  // A quick run leaves plain iteration entries in the report; a full one leaves aggregates alone,
  // which is why the search below accepts either kind.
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
  // With exceptions turned off, malformed text gives a discarded value, which the next test
  // catches.
  const json report = json::parse(bench.out(), nullptr, false);
  if (report.is_discarded() || !report.contains("benchmarks")) {
    return {{"error", "backend_frame_bench wrote no JSON report"}};
  }
  const auto pick = [&](const auto& wanted) -> json {
    for (const auto& b : report["benchmarks"]) {
      // An aggregate's name ends in a suffix such as _median, so the exact match needs run_name,
      // which has none.
      const std::string name = b.value("run_name", b.value("name", ""));
      const bool median = b.value("aggregate_name", "") == "median";
      const bool single = b.value("run_type", "") == "iteration";
      if (wanted(name) && (median || (quick && single))) {
        const double scale = b.value("time_unit", "ns") == "us"   ? 1.0
                             : b.value("time_unit", "ns") == "ms" ? 1000.0
                                                                  : 0.001;
        // Everything is brought to microseconds: 2500 ns times 0.001 gives 2.5.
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

}  // namespace varnel_gui::page_bench
