#pragma once
// The figures of a run, read by run-page-bench from the last line of standard output
// (`RESULT {json}`), and the same figures for a reader above it.

#include <nlohmann/json.hpp>

#include "options.hpp"
#include "scenarios.hpp"

namespace varnel_gui::page_bench {

// The floor of any update: one book cell changing 10 times a second (text_book_cell and its
// two repeats).
struct Floor {
  nlohmann::json cpu_pct = nullptr;                  // all the processes, median of the samples
  nlohmann::json samples = nlohmann::json::array();  // each repeat's, null when unknown
  nlohmann::json web_ms = nullptr;                   // the web process's CPU ms per update
};

Floor floor_of(const PageRun& deep);

// The RESULT line's object. `compared` is compare_builds' answer or null; `backend` is
// backend_frame's.
nlohmann::json result_of(const Options& options, const PageRuns& runs, const Floor& floor,
                         const nlohmann::json& compared, const nlohmann::json& backend);

// Prints `result` (result_of's) to standard output, ending with its `RESULT` line.
void print_report(const Options& options, const nlohmann::json& result);

}  // namespace varnel_gui::page_bench
