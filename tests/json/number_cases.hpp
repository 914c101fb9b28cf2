#pragma once
// Doubles and the text nlohmann writes for them: the writer's own test and the tap's line test
// run through the same table.

#include <limits>

namespace varnel::json::test {

struct NumberCase {
  double value;
  const char* expected;
};

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline constexpr NumberCase kNumberCases[] = {
    {10.01, "10.01"},
    {0.1, "0.1"},
    {100.0, "100.0"},
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {-2.5, "-2.5"},
    {1e-4, "0.0001"},
    {1e-5, "1e-05"},
    {1e-7, "1e-07"},
    {123456789012345.0, "123456789012345.0"},
    {1e15, "1e+15"},  // sixteen digits before the point: nlohmann switches to an exponent
    {1234567890123456.0, "1.234567890123456e+15"},
    {1e16, "1e+16"},
    {1e20, "1e+20"},
    {123456789012345680000.0, "1.2345678901234568e+20"},
    {-1.2635321889364134e+292, "-1.2635321889364134e+292"},  // Grisu2, not the shortest
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {kNaN, "null"},
    {kInf, "null"},
    {-kInf, "null"},
};

}  // namespace varnel::json::test
