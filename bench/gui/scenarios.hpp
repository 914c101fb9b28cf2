#pragma once
// What the page is made to do in each run: page_probe.js's parameters, and the program's depth.

#include <cstdint>
#include <string>

#include "options.hpp"
#include "page_run.hpp"

namespace varnel_gui::page_bench {

struct PageRuns {
  PageRun shallow;  // the market alone at the default depth; empty in a quick pass
  PageRun deep;     // depth 50, 50 rows: the market, then every measured phase
};

// The page's runs against the simulator at `port` on `display`, one after the other.
PageRuns run_scenarios(const Options& options, const std::string& display, std::uint16_t port);

// --only: that one steady phase of page_probe.js at depth 50.
PageRun run_one_phase(const Options& options, const std::string& display, std::uint16_t port);

}  // namespace varnel_gui::page_bench
