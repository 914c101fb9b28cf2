/*
 * Rounds figures and takes medians.
 */
#include "figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace varnel_gui::page_bench {

double round_to(double value, double step) {
  // Dividing by a whole number avoids stray digits: 0.123 at step 0.01 becomes 12 / 100, printed
  // as 0.12.
  return std::round(value / step) / std::round(1 / step);
}

double median_of(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace varnel_gui::page_bench
