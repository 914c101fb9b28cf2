#pragma once
// What --replay serves and how (part of the command line, SimOptions::replay).

#include <optional>
#include <string>

namespace varnel::sim {

// Serving a recording instead of the model's market (--replay).
struct ReplayOptions {
  std::string path;                 // empty: no replay
  double speed = 1.0;               // the recorded pace times this; 0 = as fast as the socket takes
  bool loop = false;                // start again from the top after the last record
  std::optional<int> from_seconds;  // start at this UTC time of day (seconds since midnight)

  bool active() const { return !path.empty(); }
};

}  // namespace varnel::sim
