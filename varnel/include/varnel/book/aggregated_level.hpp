#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnel::book {

// One price level of one side of the book.
struct AggregatedLevel {
  double price = 0.0;  // price of the first row of the level met in visiting order
  std::int64_t total_size = 0;
  // One (market maker, size) pair per row of the level, largest size first.
  std::vector<std::pair<std::string, std::int64_t>> exchanges;
};

// The grouping key of a price: price * 10000 rounded half away from zero,
// saturated to int64 (NaN gives 0).
std::int64_t price_key(double price) noexcept;

}  // namespace varnel::book
