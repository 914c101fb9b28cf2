/*
 * Checks Ordelle, which keeps each side of a book as rows keyed by position and finds the best
 * prices from them. The tests build updates with row, feed them through apply_update, and compare
 * a whole side through snapshot where neighbouring rows matter. A position is a plain key: an
 * update touches one position on one side, and no row moves to make room or to close a gap. The
 * last test turns to SideMap, the container of a side, with positions across the whole int32
 * range.
 */
#include "varnel/book/ordelle.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>

namespace varnel::book {
namespace {

// The struct is filled by member order, position and operation before side, which differs from the
// order of the parameters here. A change to the members of DepthUpdate must be followed in this
// one place.
DepthUpdate row(Side side, std::int32_t position, Operation op, double price, std::int64_t size,
                std::string mm = "NSDQ") {
  return DepthUpdate{position, op, side, price, size, std::move(mm)};
}

// Positions and (price, size) of a side, for whole-side comparisons.
std::map<std::int32_t, std::pair<double, std::int64_t>> snapshot(const SideMap& side) {
  // The std::map sorts by position, so comparisons don't depend on the order in which SideMap
  // visits its rows. The maker is left out.
  std::map<std::int32_t, std::pair<double, std::int64_t>> out;
  for (const auto& [pos, r] : side) out[pos] = {r.price, r.size};
  return out;
}

// An empty side has no best price instead of 0.0, which could be mistaken for a real one.
TEST(Ordelle, FreshBookIsEmpty) {
  const Ordelle book("ABAT");
  EXPECT_EQ(book.symbol, "ABAT");
  EXPECT_FALSE(book.best_bid());
  EXPECT_FALSE(book.best_ask());
  EXPECT_EQ(book.update_count, 0u);
  EXPECT_TRUE(book.bids.empty());
  EXPECT_TRUE(book.asks.empty());
}

TEST(Ordelle, UpdateReplacesRowAtPosition) {
  Ordelle book("ABAT");
  const auto before = book.last_update;
  book.apply_update(row(Side::Bid, 0, Operation::Insert, 10.00, 100));
  book.apply_update(row(Side::Bid, 0, Operation::Update, 10.01, 50, "ARCA"));
  ASSERT_EQ(book.bids.size(), 1u);
  EXPECT_EQ(book.bids.at(0).market_maker, "ARCA");
  EXPECT_EQ(book.best_bid(), 10.01);
  EXPECT_EQ(book.update_count, 2u);
  // Not strictly greater, because two clock readings this close together may be equal.
  EXPECT_GE(book.last_update, before);
}

// A list-style insert would push 11.0 to position 2 and 12.0 to position 3. Here 20.0 simply
// overwrites 11.0 and the neighbours stay.
TEST(Ordelle, InsertAtTakenPositionReplacesWithoutShifting) {
  Ordelle book("ABAT");
  for (int p = 0; p < 3; ++p) book.apply_update(row(Side::Ask, p, Operation::Insert, 10 + p, 10));
  book.apply_update(row(Side::Ask, 1, Operation::Insert, 20.0, 99));
  EXPECT_EQ(snapshot(book.asks), (std::map<std::int32_t, std::pair<double, std::int64_t>>{
                                     {0, {10.0, 10}}, {1, {20.0, 99}}, {2, {12.0, 10}}}));
}

// Position 3, at price 7.0, goes, and positions 4 and 5 keep their numbers. The delete carries
// price 0 and size 0, so the row is found by side and position alone.
TEST(Ordelle, DeleteRemovesOnlyThatPosition) {
  Ordelle book("ABAT");
  for (int p = 0; p <= 5; ++p) book.apply_update(row(Side::Bid, p, Operation::Insert, 10 - p, 1));
  book.apply_update(row(Side::Bid, 3, Operation::Delete, 0, 0));
  EXPECT_EQ(snapshot(book.bids),
            (std::map<std::int32_t, std::pair<double, std::int64_t>>{
                {0, {10.0, 1}}, {1, {9.0, 1}}, {2, {8.0, 1}}, {4, {6.0, 1}}, {5, {5.0, 1}}}));
}

// Size 0 removes the row for Insert and Update alike, Delete ignores its size, and a negative size
// is stored as it is. An update that changes nothing, such as deleting an absent row, still adds
// one to update_count.
TEST(Ordelle, RemovalsAndOddSizes) {
  struct Case {
    const char* name;
    Operation op;
    std::int64_t size;
    bool row_before;
    bool row_after;
    std::int64_t stored;
  };
  const Case cases[] = {
      {"delete absent", Operation::Delete, 5, false, false, 0},
      {"delete present", Operation::Delete, 5, true, false, 0},
      {"insert size 0 present", Operation::Insert, 0, true, false, 0},
      {"update size 0 present", Operation::Update, 0, true, false, 0},
      {"update size 0 absent", Operation::Update, 0, false, false, 0},
      {"insert negative", Operation::Insert, -5, false, true, -5},
      {"update absent adds", Operation::Update, 7, false, true, 7},
  };
  for (const auto& c : cases) {
    Ordelle book("X");
    book.apply_update(row(Side::Ask, 9, Operation::Insert, 11.0, 1));  // the other side
    if (c.row_before) book.apply_update(row(Side::Bid, 2, Operation::Insert, 10.0, 100));
    // Read after the setup, which makes one or two updates depending on the case.
    const auto count = book.update_count;
    book.apply_update(row(Side::Bid, 2, c.op, 10.5, c.size));
    EXPECT_EQ(book.update_count, count + 1) << c.name;
    EXPECT_EQ(book.bids.contains(2), c.row_after) << c.name;
    // at throws for an absent position, so the stored size is read only where a row should remain.
    if (c.row_after) {
      EXPECT_EQ(book.bids.at(2).size, c.stored) << c.name;
    }
    EXPECT_EQ(book.bids.size(), c.row_after ? 1u : 0u) << c.name;
    EXPECT_EQ(snapshot(book.asks),
              (std::map<std::int32_t, std::pair<double, std::int64_t>>{{9, {11.0, 1}}}))
        << c.name;
  }
}

// clear drops the rows but leaves update_count at 2, so the count can't be used to tell whether
// the book is empty.
TEST(Ordelle, ClearEmptiesBothSidesForARebuild) {
  Ordelle book("X");
  book.apply_update(row(Side::Bid, 0, Operation::Insert, 10.0, 100));
  book.apply_update(row(Side::Ask, 3, Operation::Insert, 10.5, 100));
  book.clear();
  EXPECT_TRUE(book.bids.empty());
  EXPECT_TRUE(book.asks.empty());
  EXPECT_FALSE(book.best_bid());
  EXPECT_EQ(book.update_count, 2u);
  book.apply_update(row(Side::Bid, 0, Operation::Insert, 9.0, 5));
  EXPECT_EQ(book.best_bid(), 9.0);
  EXPECT_EQ(book.bids.size(), 1u);
}

// Both sides use position 0, so deleting the ask would also take the bid if they shared their
// rows.
TEST(Ordelle, SidesAreIndependent) {
  Ordelle book("X");
  book.apply_update(row(Side::Bid, 0, Operation::Insert, 10.0, 100));
  book.apply_update(row(Side::Ask, 0, Operation::Insert, 10.5, 200));
  book.apply_update(row(Side::Ask, 0, Operation::Delete, 0, 0));
  EXPECT_EQ(book.bids.size(), 1u);
  EXPECT_TRUE(book.asks.empty());
  book.apply_update(row(Side::Ask, 0, Operation::Insert, 10.6, 1));
  EXPECT_EQ(book.bids.at(0).price, 10.0);
}

// The best bid is the highest price of any row and the best ask the lowest, wherever they stand:
// position 0 holds 10.00 while 10.02 sits at positions 1 and 3.
TEST(Ordelle, BestPricesOverEveryRow) {
  Ordelle book("X");
  for (auto [pos, price] : {std::pair{0, 10.00}, {1, 10.02}, {2, 9.98}, {3, 10.02}}) {
    book.apply_update(row(Side::Bid, pos, Operation::Insert, price, 1));
  }
  for (auto [pos, price] : {std::pair{0, 10.05}, {1, 10.03}}) {
    book.apply_update(row(Side::Ask, pos, Operation::Insert, price, 1));
  }
  EXPECT_EQ(book.best_bid(), 10.02);
  EXPECT_EQ(book.best_ask(), 10.03);
}

// Comparisons with NaN are false, so a plain search for the maximum that starts from a NaN row
// would never leave it. The NaN has the lower position among the bids and the higher one among the
// asks, which covers both orders.
TEST(Ordelle, NanPriceIsStoredButHasNoBestPrice) {
  Ordelle book("X");
  book.apply_update(row(Side::Bid, 0, Operation::Insert, std::nan(""), 100));
  EXPECT_EQ(book.bids.size(), 1u);
  EXPECT_FALSE(book.best_bid());
  book.apply_update(row(Side::Bid, 1, Operation::Insert, 9.5, 100));
  book.apply_update(row(Side::Ask, 0, Operation::Insert, 10.5, 100));
  book.apply_update(row(Side::Ask, 1, Operation::Insert, std::nan(""), 100));
  EXPECT_EQ(book.best_bid(), 9.5);
  EXPECT_EQ(book.best_ask(), 10.5);
  // A later row at that position replaces it like any other.
  book.apply_update(row(Side::Bid, 0, Operation::Update, 9.9, 100));
  EXPECT_EQ(book.best_bid(), 9.9);
}

}  // namespace
}  // namespace varnel::book

namespace varnel::book {
namespace {

// The positions include negatives, both int32 extremes and the two values on either side of the
// kDenseLimit boundary, where an off-by-one would lose or repeat a row.
TEST(SideMap, KeepsAnyPositionAndVisitsEachRowOnce) {
  Ordelle book("X");
  const std::int32_t positions[] = {
      3, -5, 0, 2000, SideMap::kDenseLimit - 1, SideMap::kDenseLimit, INT32_MIN, INT32_MAX};
  // p % 7 keeps the sign of p, so -5 gives a price of -4.0; the prices don't matter to this test.
  for (auto p : positions) book.apply_update(row(Side::Bid, p, Operation::Insert, 1.0 + p % 7, 10));
  book.apply_update(row(Side::Bid, 3, Operation::Update, 2.0, 20));  // replace, not add
  EXPECT_EQ(book.bids.size(), std::size(positions));
  // Counts visits per position: the size of the map shows a missing or stray position, the values
  // show a repeated one.
  std::map<std::int32_t, int> seen;
  for (const auto& [pos, r] : book.bids) ++seen[pos];
  EXPECT_EQ(seen.size(), std::size(positions));
  for (auto p : positions) EXPECT_EQ(seen[p], 1) << p;

  for (auto p : {-5, 2000, 0, INT32_MAX})
    book.apply_update(row(Side::Bid, p, Operation::Delete, 0, 0));
  book.apply_update(row(Side::Bid, -6, Operation::Delete, 0, 0));  // absent, sparse
  // Eight rows less the four deleted leaves 4; the delete of the absent -6 must not lower the
  // count.
  EXPECT_EQ(book.bids.size(), std::size(positions) - 4);
  EXPECT_FALSE(book.bids.contains(-5));
  EXPECT_TRUE(book.bids.contains(INT32_MIN));
  EXPECT_EQ(book.bids.at(3).size, 20);
  // Position 2000 was filled and then deleted, so at must throw instead of returning what was left
  // there.
  EXPECT_THROW((void)book.bids.at(2000), std::out_of_range);
  // A second walk, after the deletes, checks that the iterator skips removed positions and agrees
  // with size().
  std::size_t visited = 0;
  for (auto it = book.bids.begin(); it != book.bids.end(); ++it) ++visited;
  EXPECT_EQ(visited, book.bids.size());
}

}  // namespace
}  // namespace varnel::book
