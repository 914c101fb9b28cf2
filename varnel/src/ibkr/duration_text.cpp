/*
 * Formats a millisecond count as seconds, whole when exact and otherwise with one decimal: 2000
 * gives "2 s", 1500 gives "1.5 s".
 */
#include "varnel/ibkr/duration_text.hpp"

#include <fmt/format.h>

namespace varnel::ibkr {

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{:.1f} s", static_cast<double>(duration.count()) / 1000.0);
}

}  // namespace varnel::ibkr
