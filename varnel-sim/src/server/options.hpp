#pragma once
// Command line of varnel-sim: what the simulated TWS serves and which faults it injects.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faults/fault_plan.hpp"
#include "replay/replay_options.hpp"

namespace varnel::sim {

struct SimOptions {
  int port = 30401;  // 0 = any free port
  int server_version = 200;
  std::uint64_t seed = 1;
  double depth_rate = 20.0;  // update rows per second after the initial book
  double trade_rate = 5.0;   // ticks per second
  int max_rows = 50;         // cap on numRows per side
  int max_depth_requests = 3;
  std::vector<std::string> unknown_symbols;
  std::string account = "DU1234567";
  std::string dump_book;  // path of the JSON book dump; empty = none
  std::string log_level = "info";
  FaultPlan faults;
  ReplayOptions replay;

  bool is_unknown_symbol(const std::string& symbol) const;
};

// Outcome of parsing: options to run with, or the exit status to leave with (0 after --help,
// 2 after a bad command line; the message is already written).
struct ParseOutcome {
  std::optional<SimOptions> options;
  int exit_code = 0;
};

ParseOutcome parse_options(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

std::string_view to_string(MalformedKind kind);

}  // namespace varnel::sim
