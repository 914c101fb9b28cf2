#pragma once
// One run of this build's varnel-gui (or VARNEL_PAGE_BENCH_GUI's) with page_probe.js handed to
// its page through the test hook, its processes sampled from outside while the script runs.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "options.hpp"

namespace varnel_gui::page_bench {

struct PageRun {
  nlohmann::json seen;  // the script's result, as page_probe.js reported it
  nlohmann::json cpu;   // phase name -> {all, program, web, network} in % of one core
  // phase name -> the web process's {first, settled, last, max, growth_after_settling} in MiB
  nlohmann::json web_rss;
  nlohmann::json rss_end;  // role -> MiB at the end
  nlohmann::json pids;
};

// Runs the program on `display` against the simulator at `port` with `extra_args`, the script
// given `params` (its `const params`). Throws std::runtime_error, with the program's output,
// when the page does not load, gives no result, reports an error or the program does not end
// cleanly.
PageRun run_page(const Options& options, const std::string& display, std::uint16_t port,
                 const std::vector<std::string>& extra_args, const nlohmann::json& params);

}  // namespace varnel_gui::page_bench
