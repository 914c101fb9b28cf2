#pragma once
// The probe's command line (see page_probe.cpp for what each option does).

#include <string>
#include <utility>
#include <vector>

namespace varnel_gui::page_bench {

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

// Throws std::runtime_error naming the option on an unknown one, a missing value or a value
// that is not a positive number.
Options parse(int argc, char** argv);

}  // namespace varnel_gui::page_bench
