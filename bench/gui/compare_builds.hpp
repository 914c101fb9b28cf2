#pragma once
// Other builds of varnel-gui (--compare NAME=BUILD) on the same market, seen from outside:
// no test hook needed, so a release build will do.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "options.hpp"

namespace varnel_gui::page_bench {

// Each build of --compare against the simulator at `port` on `display`, --rounds times, the
// builds alternating (in the given order, then reversed, round by round), at the default depth
// and at depth 50. Returns name -> its medians of CPU by process, its memory (RSS and PSS), and
// its CPU as a multiple of `floor` (% of one core; null when unknown). Throws
// std::runtime_error when a build shows no window.
nlohmann::json compare_builds(const Options& options, const std::string& display,
                              std::uint16_t port, const nlohmann::json& floor);

}  // namespace varnel_gui::page_bench
