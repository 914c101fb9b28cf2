/*
 * Checks how the rows of one book side are grouped into price levels. side_of builds a SideMap
 * from literals, Ordelle::aggregate turns it into levels, and the tests compare prices, totals and
 * maker pairs. The first test pins price_key, which maps a price to whole steps of 0.0001; the
 * grid test then shows levels splitting at the same boundaries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "varnel/book/aggregated_level.hpp"
#include "varnel/book/ordelle.hpp"

namespace varnel::book {
namespace {

using Pairs = std::vector<std::pair<std::string, std::int64_t>>;

// Rows get positions 0, 1, 2 in the order listed and go straight into the map, past apply_update.
// The tests of a level's price and of ties between pairs depend on that order.
SideMap side_of(std::initializer_list<std::tuple<std::string, double, std::int64_t>> rows) {
  SideMap side;
  std::int32_t position = 0;
  for (const auto& [mm, price, size] : rows)
    side.insert_or_assign(position++, BookRow{mm, price, size});
  return side;
}

// Keeps the order of the levels, so one comparison checks both the sorting and the cut.
std::vector<double> prices(const std::vector<AggregatedLevel>& levels) {
  std::vector<double> out;
  for (const auto& l : levels) out.push_back(l.price);
  return out;
}

TEST(PriceKey, RoundsHalvesAwayFromZeroAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    double price;
    std::int64_t key;
  } cases[] = {
      {10.0, 100000},
      {10.00004, 100000},
      {10.0001, 100001},
      {10.00005, 100001},  // scales to exactly ...0.5: away from zero, not to even
      {-0.00005, -1},
      {0.00005, 1},
      {0.0, 0},
      {std::nan(""), 0},
      {1e300, kMax},
      {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(price_key(c.price), c.key) << "price " << c.price;
}

// The two rows at 10.00 merge into one level of 400. The flag turns only the order of the levels,
// highest first for true and lowest first for false; within a level the largest size leads either
// way.
TEST(Aggregate, GroupsByPriceBothDirections) {
  const SideMap side = side_of({{"NSDQ", 10.00, 100}, {"ARCA", 10.00, 300}, {"EDGX", 9.99, 200}});

  const auto bids = Ordelle::aggregate(side, 5, true);
  ASSERT_EQ(bids.size(), 2u);
  EXPECT_EQ(bids[0].price, 10.00);
  EXPECT_EQ(bids[0].total_size, 400);
  EXPECT_EQ(bids[0].exchanges, (Pairs{{"ARCA", 300}, {"NSDQ", 100}}));
  EXPECT_EQ(bids[1].price, 9.99);
  EXPECT_EQ(bids[1].total_size, 200);
  EXPECT_EQ(bids[1].exchanges, (Pairs{{"EDGX", 200}}));

  const auto asks = Ordelle::aggregate(side, 5, false);
  EXPECT_EQ(prices(asks), (std::vector<double>{9.99, 10.00}));
  EXPECT_EQ(asks[1].exchanges, (Pairs{{"ARCA", 300}, {"NSDQ", 100}}));
}

// The rows are out of price order, so keeping the first three visited would give 10.02, 10.04 and
// 10.00 and fail. Depth 0 gives no levels, and a depth beyond the five present gives them all.
TEST(Aggregate, DepthCutKeepsBestLevels) {
  const SideMap side = side_of(
      {{"A", 10.02, 1}, {"B", 10.04, 1}, {"C", 10.00, 1}, {"D", 10.03, 1}, {"E", 10.01, 1}});
  const struct {
    std::size_t depth;
    bool descending;
    std::vector<double> expected;
  } cases[] = {
      {3, true, {10.04, 10.03, 10.02}},
      {3, false, {10.00, 10.01, 10.02}},
      {0, true, {}},
      {5, true, {10.04, 10.03, 10.02, 10.01, 10.00}},
      {50, false, {10.00, 10.01, 10.02, 10.03, 10.04}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prices(Ordelle::aggregate(side, c.depth, c.descending)), c.expected)
        << "depth " << c.depth << " descending " << c.descending;
  }
  EXPECT_TRUE(Ordelle::aggregate(SideMap{}, 10, true).empty());
}

// Prices share a level when they round to the same step, not when they are merely close. 10.0 and
// 10.00005 are half a step apart yet split, because the second rounds up to key 100001, where it
// joins 10.0001.
TEST(Aggregate, GridOfOneTenThousandth) {
  const struct {
    double a, b;
    std::size_t levels;
  } cases[] = {
      {10.0, 10.00004, 1}, {10.0, 10.0001, 2}, {10.0, 10.00005, 2}, {10.00005, 10.0001, 1}};
  for (const auto& c : cases) {
    const auto levels = Ordelle::aggregate(side_of({{"A", c.a, 1}, {"B", c.b, 2}}), 10, true);
    EXPECT_EQ(levels.size(), c.levels) << c.a << " vs " << c.b;
  }
  // The level takes the price of its first row in visiting order.
  const auto one = Ordelle::aggregate(side_of({{"A", 10.00004, 1}, {"B", 10.0, 2}}), 10, true);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].price, 10.00004);
}

// The two NSDQ rows stay separate pairs and are not summed. The three rows of 100 must keep their
// visiting order, NSDQ, ARCA, EDGX, so the ordering by size has to be stable.
TEST(Aggregate, PairsKeepEveryRowLargestFirstStable) {
  const SideMap side = side_of({{"NSDQ", 10.0, 100},
                                {"", 10.0, 50},
                                {"NSDQ", 10.0, 200},
                                {"ARCA", 10.0, 100},
                                {"EDGX", 10.0, 100}});
  const auto levels = Ordelle::aggregate(side, 1, true);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].total_size, 550);
  EXPECT_EQ(levels[0].exchanges,
            (Pairs{{"NSDQ", 200}, {"NSDQ", 100}, {"ARCA", 100}, {"EDGX", 100}, {"", 50}}));
}

TEST(Aggregate, LeavesBookUnchangedAndSkipsNanPrices) {
  const SideMap side = side_of({{"A", std::nan(""), 500}, {"B", 0.0, 1}, {"C", 10.0, 2}});
  const SideMap copy = side;
  const auto levels = Ordelle::aggregate(side, 10, false);
  EXPECT_EQ(prices(levels), (std::vector<double>{0.0, 10.0}));
  EXPECT_EQ(levels[0].total_size, 1);  // the NaN row (key 0 too) is not in it
  ASSERT_EQ(side.size(), copy.size());
  // Prices are left out of this comparison: NaN is unequal even to itself, so the row at position
  // 0 would fail though nothing had changed.
  for (const auto& [pos, row] : copy) {
    EXPECT_EQ(side.at(pos).market_maker, row.market_maker);
    EXPECT_EQ(side.at(pos).size, row.size);
  }
}

// Adding kMax to kMax overflows a signed 64-bit integer, which is undefined behaviour in C++, so
// the sum has to stop at the limit before it gets there.
TEST(Aggregate, TotalsSaturateInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto levels = Ordelle::aggregate(side_of({{"A", 10.0, kMax}, {"B", 10.0, kMax}}), 1, true);
  EXPECT_EQ(levels[0].total_size, kMax);
}

}  // namespace
}  // namespace varnel::book
