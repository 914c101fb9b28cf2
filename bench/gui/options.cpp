/*
 * Turns the command line into an Options in one pass from left to right, starting from the
 * defaults. Flags and text options are handled by name first, and what remains is looked up in a
 * table that leads from a numeric option to the field it fills. Order matters around --quick,
 * which resets most numbers.
 */
#include "options.hpp"

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace varnel_gui::page_bench {

Options parse(int argc, char** argv) {
  Options o;
  // The pointers stay valid when --quick assigns to o, since that replaces the contents and not
  // the object.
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
      // The first equals sign splits the value, so a build path may contain more of them: a=/x=y
      // names a with path /x=y.
      const auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        throw std::runtime_error("--compare wants NAME=BUILD, not " + value);
      }
      o.compare.emplace_back(value.substr(0, equals), value.substr(equals + 1));
      continue;
    }
    if (name == "--quick") {
      // What is not copied from o is overwritten: --rounds 5 --quick ends with 1 round, --quick
      // --rounds 5 with 5.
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
    // Text without a leading number gives 0, so one test refuses it together with zero and
    // negative values.
    const int value = std::atoi(argv[++i]);
    if (value <= 0) throw std::runtime_error("bad value for " + name + ": " + argv[i]);
    *target->second = value;
  }
  return o;
}

}  // namespace varnel_gui::page_bench
