#pragma once

#include <cstdint>
#include <limits>

namespace varnel::book {

// Sizes arrive saturated at the int64 limits, so sums of them can leave the
// range; they stick at the limit instead of overflowing.
inline std::int64_t add_saturating(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace varnel::book
