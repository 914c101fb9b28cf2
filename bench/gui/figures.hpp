#pragma once
// The arithmetic every figure of the report goes through, so that the same value always prints
// the same way.

#include <vector>

namespace varnel_gui::page_bench {

// `value` to the nearest multiple of `step` (0.1, 0.01: a power of ten).
double round_to(double value, double step);

// The median of `values`; -1 when there are none.
double median_of(std::vector<double> values);

}  // namespace varnel_gui::page_bench
