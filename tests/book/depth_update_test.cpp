/*
 * Checks how raw depth values become a DepthUpdate: integer codes to Operation and Side, a
 * floating-point size to a 64-bit integer, and make_depth_update, which combines them. The inputs
 * tried here are not rejected; unknown codes, NaN and sizes out of range each have a fixed result.
 */
#include "varnel/book/depth_update.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnel::book {
namespace {

// Unknown codes fall back to Update, so such a row is still stored at its position if its size is
// not 0.
TEST(DepthUpdateCodes, OperationCodes) {
  const struct {
    int code;
    Operation expected;
  } cases[] = {{0, Operation::Insert},
               {1, Operation::Update},
               {2, Operation::Delete},
               {3, Operation::Update},
               {-1, Operation::Update}};
  for (const auto& c : cases) {
    EXPECT_EQ(operation_from_code(c.code), c.expected) << "code " << c.code;
  }
}

// 1 is the bid and 0 the ask; unknown codes count as the ask.
TEST(DepthUpdateCodes, SideCodes) {
  const struct {
    int code;
    Side expected;
  } cases[] = {{1, Side::Bid}, {0, Side::Ask}, {2, Side::Ask}, {-1, Side::Ask}};
  for (const auto& c : cases) EXPECT_EQ(side_from_code(c.code), c.expected) << "code " << c.code;
}

// A size under 1 becomes 0, which the book treats as a removal. The range has to be checked before
// the cast, since converting NaN or an out-of-range double to an integer is undefined behaviour.
// kMax has no exact double and rounds to 2^63, so the upper bound must exclude that value.
TEST(SizeConversion, TruncatesTowardZeroAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    double size;
    std::int64_t expected;
  } cases[] = {
      {100.7, 100},
      {-3.9, -3},
      {0.4, 0},
      {-0.4, 0},
      {1e30, kMax},
      {-1e30, kMin},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {9223372036854775808.0, kMax},                 // 2^63, first value out of range
      {-9223372036854775808.0, kMin},                // -2^63 itself is representable
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_from_broker(c.size), c.expected) << "size " << c.size;
  }
}

// The first three arguments are position, operation code and side code, all plain integers, so
// swapping them still compiles.
TEST(MakeDepthUpdate, CopiesFieldsAndConverts) {
  const DepthUpdate l2 = make_depth_update(3, 0, 1, 10.01, 100.9, "NSDQ");
  EXPECT_EQ(l2.position, 3);
  EXPECT_EQ(l2.operation, Operation::Insert);
  EXPECT_EQ(l2.side, Side::Bid);
  EXPECT_DOUBLE_EQ(l2.price, 10.01);
  EXPECT_EQ(l2.size, 100);
  EXPECT_EQ(l2.market_maker, "NSDQ");

  const DepthUpdate plain = make_depth_update(-7, 2, 0, 9.5, 1.0);
  EXPECT_EQ(plain.position, -7);  // range not checked
  EXPECT_EQ(plain.operation, Operation::Delete);
  EXPECT_EQ(plain.side, Side::Ask);
  EXPECT_TRUE(plain.market_maker.empty());
}

}  // namespace
}  // namespace varnel::book
