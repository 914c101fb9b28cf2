// The monitor page in the real web view under Xvfb: the cost of one "depth-update" frame and
// the tape under a steady flood of trades, measured inside the page by page_probe.js, while
// this program samples the resident memory of the page's web process.
//   gui_page_probe [--frames N] [--tape-seconds S] [--trade-rate R]
// Needs a varnel-gui built with the test hooks (VARNEL_GUI_TEST_HOOKS=ON).

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "gui_harness.hpp"

namespace {

using nlohmann::json;
using varnel::test_support::ChildProcess;
using varnel::test_support::Clock;
using namespace std::chrono_literals;

struct Options {
  int frames = 200;
  int tape_seconds = 60;
  int trade_rate = 1000;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + name);
    const int value = std::atoi(argv[++i]);
    if (value <= 0) throw std::runtime_error("bad value for " + name + ": " + argv[i]);
    if (name == "--frames") options.frames = value;
    else if (name == "--tape-seconds") options.tape_seconds = value;
    else if (name == "--trade-rate") options.trade_rate = value;
    else throw std::runtime_error("unknown option " + name);
  }
  return options;
}

struct Sample {
  double at_ms;
  long kib;
};

void print_quantiles(const char* what, const json& q) {
  std::printf("%-52s median %7.3f ms   p95 %7.3f ms   max %7.3f ms   (n=%d)\n", what,
              q.value("median", 0.0), q.value("p95", 0.0), q.value("max", 0.0), q.value("n", 0));
}

int run(const Options& options) {
  varnel_gui::testing::Xvfb xvfb(VARNEL_XVFB, varnel_gui::testing::kStartLimit);
  varnel_gui::testing::TempDir dir;
  const std::string fifo = dir.path() + "/page_probe.js";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo " + fifo + ": " + std::strerror(errno));
  }
  auto env = varnel_gui::testing::program_env(VARNEL_GUI_LSAN_SUPPRESSIONS);
  env["DISPLAY"] = xvfb.display();
  env["VARNEL_TEST_SCRIPT"] = fifo;
  ChildProcess app({VARNEL_GUI_BINARY}, env, {"WAYLAND_DISPLAY"});

  const json params = {{"frames", options.frames},
                       {"warmup", std::min(20, options.frames)},
                       {"depth", 50},
                       {"pairs", 3},
                       {"tape_seconds", options.tape_seconds},
                       {"trade_rate", options.trade_rate}};
  const std::string script = "const params = " + params.dump() + ";\n" +
                             varnel_gui::testing::read_text(VARNEL_PAGE_BENCH_SCRIPT);
  if (!varnel_gui::testing::write_fifo(fifo, script, Clock::now() + varnel_gui::testing::kStartLimit)) {
    throw std::runtime_error("the page did not load within 60 s:\n" +
                             varnel_gui::testing::tail(app.out() + app.err()));
  }
  const auto started = Clock::now();
  const auto elapsed_ms = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  };

  // Resident memory of the web process every two seconds until the page reports.
  std::vector<Sample> samples;
  const auto web = varnel_gui::testing::web_process_of(app.pid());
  const std::string prefix = "Test script result: ";
  const auto deadline = started + std::chrono::seconds(120 + 2 * options.tape_seconds);
  std::optional<std::string> line;
  while (!line && Clock::now() < deadline) {
    if (web) {
      if (const auto kib = varnel_gui::testing::resident_kib(*web)) samples.push_back({elapsed_ms(), *kib});
    }
    line = app.wait_for_line(prefix, Clock::now() + 2s);
  }
  if (!line) {
    throw std::runtime_error("the page gave no result:\n" +
                             varnel_gui::testing::tail(app.out() + app.err()));
  }
  const json seen = json::parse(line->substr(line->find(prefix) + prefix.size()));
  const auto status = app.wait_for_exit(Clock::now() + varnel_gui::testing::kExitLimit);
  if (seen.contains("error")) throw std::runtime_error("the page script failed: " + seen["error"].dump());
  if (!seen.value("handler_found", false)) throw std::runtime_error("the page's onDepthUpdate was not found");

  std::printf("== one \"depth-update\" at depth %d, %d pairs a level (%zu rows, %zu cells), "
              "including layout; timer step %.3f ms\n",
              params["depth"].get<int>(), params["pairs"].get<int>(),
              seen.value("book_rows", std::size_t{0}), seen.value("book_cells", std::size_t{0}),
              seen.value("timer_step_ms", 0.0));
  print_quantiles("page handler (onDepthUpdate) + layout", seen["frame_total_ms"]);
  print_quantiles("  of which the handler (DOM built and swapped)", seen["frame_build_ms"]);
  print_quantiles("  of which style and layout", seen["frame_layout_ms"]);
  print_quantiles("bridge dispatch of the JSON text + handler + layout", seen["frame_dispatch_ms"]);
  print_quantiles("handler + layout, mean of 10 frames back to back", seen["frame_in_runs_of_ten_ms"]);
  print_quantiles("  beside it: the same rows empty, swapped in + layout", seen["bare_rows_in_runs_of_ten_ms"]);
  if (const double bare = seen["bare_rows_in_runs_of_ten_ms"].value("median", 0.0); bare > 0) {
    std::printf("  ratio of the frame to the bare rows: %.2f\n",
                seen["frame_in_runs_of_ten_ms"].value("median", 0.0) / bare);
  }
  std::printf("calibration: 20 million loop steps of plain script in %d ms\n",
              seen["calibration"].value("ms", 0));

  std::printf("== tape at %d trades/s for %d s, batches of %d every 100 ms\n", options.trade_rate,
              options.tape_seconds, options.trade_rate / 10);
  std::printf("trades sent %lld at %lld/s, late batches %d\n", seen.value("trades_sent", 0LL),
              seen.value("trades_per_second", 0LL), seen.value("batches_late", 0));
  print_quantiles("one batch (dispatch + handler + layout)", seen["tape_batch_ms"]);
  std::printf("tape rows: max %d, at end %d (limit 200)\n", seen.value("tape_max_rows", -1),
              seen.value("tape_rows_at_end", -1));
  const json& nodes = seen["dom_nodes"];
  if (!nodes.empty()) {
    int max_nodes = 0;
    for (const auto& n : nodes) max_nodes = std::max(max_nodes, n.value("document", 0));
    std::printf("document elements: first %d, last %d, max %d (tape: first %d, last %d)\n",
                nodes.front().value("document", 0), nodes.back().value("document", 0), max_nodes,
                nodes.front().value("tape", 0), nodes.back().value("tape", 0));
  }

  // The samples taken while the tape ran.
  const double from = seen.value("tape_start_ms", 0.0);
  const double to = seen.value("tape_end_ms", 0.0);
  std::vector<Sample> during;
  for (const auto& s : samples) {
    if (s.at_ms >= from && s.at_ms <= to) during.push_back(s);
  }
  if (!web) {
    std::printf("web process RSS: no WebKitWebProcess found under pid %d\n", app.pid());
  } else if (during.empty()) {
    std::printf("web process RSS: no sample while the tape ran\n");
  } else {
    long max_kib = 0;
    for (const auto& s : during) max_kib = std::max(max_kib, s.kib);
    std::printf("web process RSS during the tape (pid %d, %zu samples): first %ld KiB, last %ld KiB, "
                "max %ld KiB\n",
                *web, during.size(), during.front().kib, during.back().kib, max_kib);
    std::printf("  samples (s: MiB):");
    for (const auto& s : during) std::printf(" %.0f:%.1f", (s.at_ms - from) / 1000, static_cast<double>(s.kib) / 1024);
    std::printf("\n");
  }
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::fprintf(stderr, "varnel-gui did not end cleanly after the run\n");
    return 1;
  }
  return seen.value("tape_max_rows", 0) <= 200 ? 0 : 1;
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
