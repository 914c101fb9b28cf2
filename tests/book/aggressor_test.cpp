/*
 * Checks how a trade price is labelled buy, sell or mid against the best bid and ask. One form of
 * classify_aggressor takes the two prices and is covered by a table; the other takes a book and is
 * checked while rows come and go. The last test sends the names through to_string and back through
 * aggressor_from. An empty result means that there is nothing to judge by, which is different from
 * Mid.
 */
#include "varnel/book/aggressor.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace varnel::book {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares sides as text, so a failed check prints a word such as "buy", or "null" for no side,
// instead of a raw enum value.
std::string name(std::optional<Aggressor> side) {
  return side ? std::string(to_string(*side)) : "null";
}

TEST(Aggressor, PriceAgainstTheBestPrices) {
  using B = std::optional<double>;
  const struct {
    const char* what;
    B bid, ask;
    double price;
    std::optional<Aggressor> expected;
  } cases[] = {
      {"at the ask", 4.12, 4.13, 4.13, Aggressor::Buy},
      {"through the ask", 4.12, 4.13, 4.20, Aggressor::Buy},
      {"at the bid", 4.12, 4.13, 4.12, Aggressor::Sell},
      {"through the bid", 4.12, 4.13, 4.00, Aggressor::Sell},
      {"inside the spread", 4.10, 4.14, 4.12, Aggressor::Mid},
      // 0.1 + 0.2 is 0.30000000000000004: the same price on the book's grid.
      {"ask in another binary form", 0.1, 0.1 + 0.2, 0.3, Aggressor::Buy},
      {"bid in another binary form", 0.1 + 0.2, 0.4, 0.3, Aggressor::Sell},
      {"a hair under the ask is the ask", 4.12, 4.13, 4.13 - 4e-5, Aggressor::Buy},
      {"a grid step under the ask is not", 4.12, 4.13, 4.1299, Aggressor::Mid},
      {"a grid step over the bid is not", 4.12, 4.13, 4.1201, Aggressor::Mid},
      // One side missing: it counts as infinitely far away.
      {"no bid, at the ask", std::nullopt, 4.13, 4.13, Aggressor::Buy},
      {"no bid, below the ask", std::nullopt, 4.13, 1.00, Aggressor::Mid},
      {"no ask, at the bid", 4.12, std::nullopt, 4.12, Aggressor::Sell},
      {"no ask, above the bid", 4.12, std::nullopt, 9.00, Aggressor::Mid},
      {"no book", std::nullopt, std::nullopt, 4.12, std::nullopt},
      // A locked or crossed book: the price reaches both sides, nobody can tell.
      {"locked, at both", 4.12, 4.12, 4.12, Aggressor::Mid},
      {"crossed, between", 4.14, 4.10, 4.12, Aggressor::Mid},
      {"crossed, above both", 4.14, 4.10, 4.20, Aggressor::Buy},
      {"not a number", 4.12, 4.13, kNaN, std::nullopt},
      {"an infinite print", 4.12, 4.13, kInf, Aggressor::Buy},
      {"a negative infinite print", 4.12, 4.13, -kInf, Aggressor::Sell},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name(classify_aggressor(c.bid, c.ask, c.price)), name(c.expected)) << c.what;
  }
}

// The best ask stands at position 1, behind a worse one at position 0, so taking the first row as
// the best would fail here.
TEST(Aggressor, AgainstTheBookAsItStands) {
  Ordelle book("ABAT");
  EXPECT_EQ(classify_aggressor(book, 4.12), std::nullopt);
  book.apply_update({0, Operation::Insert, Side::Bid, 4.12, 100, "NSDQ"});
  book.apply_update({1, Operation::Insert, Side::Bid, 4.11, 100, "ARCA"});
  book.apply_update({0, Operation::Insert, Side::Ask, 4.14, 100, "NSDQ"});
  book.apply_update({1, Operation::Insert, Side::Ask, 4.13, 100, "EDGX"});
  EXPECT_EQ(name(classify_aggressor(book, 4.13)), "buy");  // the best ask is the lower one
  EXPECT_EQ(name(classify_aggressor(book, 4.12)), "sell");
  // With 4.13 gone the best ask is 4.14, so the same trade price now lies inside the spread.
  book.apply_update({1, Operation::Delete, Side::Ask, 4.13, 0, "EDGX"});
  EXPECT_EQ(name(classify_aggressor(book, 4.13)), "mid");
  book.clear();
  EXPECT_EQ(classify_aggressor(book, 4.13), std::nullopt);
}

TEST(Aggressor, NamesReadBack) {
  for (const Aggressor side : {Aggressor::Buy, Aggressor::Sell, Aggressor::Mid}) {
    // Starts from a value other than the expected one, so a call that returned true without
    // writing its output would be caught.
    Aggressor read = side == Aggressor::Buy ? Aggressor::Sell : Aggressor::Buy;
    EXPECT_TRUE(aggressor_from(to_string(side), read));
    EXPECT_EQ(read, side);
  }
  // A refused text must leave the output as it was. The match is exact: other letter case or a
  // trailing space is refused.
  Aggressor untouched = Aggressor::Mid;
  for (const char* other : {"", "BUY", "bid", "mid "}) {
    EXPECT_FALSE(aggressor_from(other, untouched)) << other;
  }
  EXPECT_EQ(untouched, Aggressor::Mid);
}

}  // namespace
}  // namespace varnel::book
