// The market model: deterministic per seed, and its depth rows follow the emission rule, so a
// client keying rows by position and one shifting rows both rebuild the model's own book.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "market/company.hpp"
#include "market/market_model.hpp"

namespace varnel::sim {
namespace {

// Drives the depth, trade and company generators with nominal times passed in as arguments, so no
// test sleeps or reads a clock. Determinism is shown by giving twin models the same calls and
// comparing the results. The emission rule is checked by sending one stream of events into two
// client books, one keyed by position and one that shifts, and comparing both with the model's
// rows after each event. A separate Walk built from the same seed and symbol is the reference for
// prices. Order matters inside the loops: next() changes the model, so rows() is read after it.
bool same(const RowEvent& a, const RowEvent& b) {
  return a.side == b.side && a.position == b.position && a.op == b.op && a.quote == b.quote;
}

// Time starts at 0 and grows by step_ms per event: 3000 events at 50 ms end at 149950. The model
// keeps its state, so a later call has to carry on from there.
std::vector<RowEvent> run(DepthModel& m, int count, std::int64_t step_ms) {
  std::vector<RowEvent> events;
  for (int i = 0; i < count; ++i) events.push_back(m.next(i * step_ms));
  return events;
}

TEST(DepthModel, SameSeedSameRowsOtherSeedOtherRows) {
  DepthModel a(42, "ABAT", 10, true);
  DepthModel b(42, "ABAT", 10, true);
  DepthModel c(43, "ABAT", 10, true);
  const auto ea = run(a, 3000, 50);
  const auto eb = run(b, 3000, 50);
  const auto ec = run(c, 3000, 50);
  ASSERT_EQ(ea.size(), eb.size());
  // This form of std::equal takes no end for the second range, so the size check above must come
  // first.
  EXPECT_TRUE(std::equal(ea.begin(), ea.end(), eb.begin(), same));
  EXPECT_FALSE(std::equal(ea.begin(), ea.end(), ec.begin(), same));
  EXPECT_EQ(a.rows(Side::Bid), b.rows(Side::Bid));
  EXPECT_EQ(a.rows(Side::Ask), b.rows(Side::Ask));
}

TEST(DepthModel, CopyContinuesWithTheSameRows) {
  DepthModel a(7, "XYZ", 20, true);
  run(a, 500, 10);
  // The 500 events above end at 4990 ms, so going on from 5000 keeps time moving forward. The
  // calls then alternate, so any generator state shared between the two would make them diverge.
  DepthModel copy = a;
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(same(a.next(5000 + i), copy.next(5000 + i)));
}

TEST(DepthModel, StartsWithInsertsFromPositionZero) {
  DepthModel m(1, "ABAT", 10, true);
  std::map<Side, int> next_position{{Side::Bid, 0}, {Side::Ask, 0}};
  int inserts = 0;
  while (m.filling()) {
    const RowEvent e = m.next(0);
    ASSERT_EQ(e.op, Op::Insert);
    // The counter holds how many rows the side has so far, which is the position an appended row
    // must take. Bids and asks may interleave freely.
    ASSERT_EQ(e.position, next_position[e.side]++);
    ++inserts;
  }
  // A quarter of 10 is 2.5, which leaves 7.5, so 8 is the smallest whole count allowed.
  EXPECT_GE(next_position[Side::Bid], 8);  // at most a quarter short of numRows
  EXPECT_GE(next_position[Side::Ask], 8);
  EXPECT_EQ(inserts, static_cast<int>(m.rows(Side::Bid).size() + m.rows(Side::Ask).size()));

  // A reset empties both sides at once and emits no Delete events, so a client has to clear its
  // own book.
  m.reset(0);
  EXPECT_TRUE(m.rows(Side::Bid).empty());
  EXPECT_TRUE(m.rows(Side::Ask).empty());
  ASSERT_TRUE(m.filling());
  const RowEvent first = m.next(0);
  EXPECT_EQ(first.op, Op::Insert);
  EXPECT_EQ(first.position, 0);
}

// Client books of both interpretations of the depth operations.
struct KeyedBook {
  std::map<int, Quote> side[2];
  void apply(const RowEvent& e) {
    auto& s = side[static_cast<int>(e.side)];
    if (e.op == Op::Delete) {
      s.erase(e.position);
    } else {
      // Insert and Update both overwrite the slot. An insert in the middle would therefore lose a
      // row here but shift rows in ShiftingBook; the two agree only when inserts go at the end.
      s[e.position] = e.quote;
    }
  }
  std::vector<Quote> rows(Side sd) const {
    std::vector<Quote> out;
    for (const auto& [pos, q] : side[static_cast<int>(sd)]) out.push_back(q);
    return out;
  }
};

struct ShiftingBook {
  std::vector<Quote> side[2];
  void apply(const RowEvent& e) {
    auto& s = side[static_cast<int>(e.side)];
    // There is no range check: an Insert may point at end(), but Update and Delete need an
    // existing row. The caller asserts the position against the model's size before it applies the
    // event.
    const auto at = s.begin() + e.position;
    switch (e.op) {
      case Op::Insert:
        s.insert(at, e.quote);
        break;
      case Op::Update:
        *at = e.quote;
        break;
      case Op::Delete:
        s.erase(at);
        break;
    }
  }
};

struct RuleCase {
  int num_rows;
  bool smart;
  int reset_every;  // 0 = never
  int events;
};

class EmissionRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(EmissionRule, BothClientInterpretationsRebuildTheModelsBook) {
  const RuleCase c = GetParam();
  DepthModel m(99, "ROWS", c.num_rows, c.smart);
  KeyedBook keyed;
  ShiftingBook shifting;
  const auto& venues = smart_venues();
  const std::set<std::string> venue_set(venues.begin(), venues.end());
  std::set<Op> ops_seen;
  for (int i = 0; i < c.events; ++i) {
    // Skips i = 0, where there is nothing to reset. With 700 and 10000 events the resets come at
    // 700, 1400 and so on up to 9800, 14 in all, and both client books are cleared with the model.
    if (c.reset_every > 0 && i > 0 && i % c.reset_every == 0) {
      m.reset(i * 20);
      keyed = {};
      shifting = {};
    }
    const RowEvent e = m.next(i * 20);
    ops_seen.insert(e.op);
    const auto& side_rows = m.rows(e.side);
    // Grow only at the end, shrink only from the end.
    const int size = static_cast<int>(side_rows.size());
    // The size is taken after the event: an Insert at position 4 leaves 5 rows, and a Delete at
    // position 4 leaves 4.
    switch (e.op) {
      case Op::Insert:
        ASSERT_EQ(e.position + 1, size) << i;
        break;
      case Op::Delete:
        ASSERT_EQ(e.position, size) << i;
        break;
      case Op::Update:
        ASSERT_LT(e.position, size) << i;
        break;
    }
    keyed.apply(e);
    shifting.apply(e);
    // Both sides are compared, not just the one the event names, so a silent change to the other
    // side fails too.
    for (Side s : {Side::Bid, Side::Ask}) {
      const auto& rows = m.rows(s);
      ASSERT_LE(static_cast<int>(rows.size()), c.num_rows) << i;
      ASSERT_EQ(keyed.rows(s), rows) << "row " << i;
      ASSERT_EQ(shifting.side[static_cast<int>(s)], rows) << "row " << i;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_GT(rows[k].price_cents, 0);
        ASSERT_GT(rows[k].size, 0);
        if (c.smart) {
          ASSERT_EQ(venue_set.count(rows[k].market_maker), 1u) << rows[k].market_maker;
        } else {
          ASSERT_TRUE(rows[k].market_maker.empty());
        }
        if (k == 0) continue;
        // Best first; in smart depth several venues may share a price.
        const auto better = s == Side::Bid ? rows[k - 1].price_cents - rows[k].price_cents
                                           : rows[k].price_cents - rows[k - 1].price_cents;
        ASSERT_GE(better, c.smart ? 0 : 1) << "row " << i << " position " << k;
      }
    }
    const auto& bids = m.rows(Side::Bid);
    const auto& asks = m.rows(Side::Ask);
    // While the book fills, one side can still be empty and has no best price to compare.
    if (!bids.empty() && !asks.empty()) {
      ASSERT_LT(bids[0].price_cents, asks[0].price_cents) << "crossed after row " << i;
    }
  }
  EXPECT_EQ(ops_seen.count(Op::Update), 1u);
  if (c.num_rows >= 4) {  // with room to grow and shrink, both happen
    EXPECT_EQ(ops_seen.count(Op::Insert), 1u);
    EXPECT_EQ(ops_seen.count(Op::Delete), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmissionRule,
                         ::testing::Values(RuleCase{1, true, 0, 5000}, RuleCase{3, true, 0, 10000},
                                           RuleCase{10, true, 0, 20000},
                                           RuleCase{10, false, 0, 20000},
                                           RuleCase{50, true, 0, 5000},
                                           RuleCase{200, true, 0, 2000},
                                           RuleCase{10, true, 700, 10000}),
                         [](const ::testing::TestParamInfo<RuleCase>& p) {
                           const RuleCase& c = p.param;
                           // GoogleTest wants unique names of letters, digits and underscores;
                           // without the reset suffix two cases would both be rows10_smart.
                           return "rows" + std::to_string(c.num_rows) +
                                  (c.smart ? "_smart" : "_plain") +
                                  (c.reset_every ? "_reset" + std::to_string(c.reset_every) : "");
                         });

TEST(DepthModel, BookFollowsTheWalk) {
  DepthModel m(5, "WALK", 10, true);
  Walk walk(5, "WALK");
  std::set<std::int64_t> best_bids;
  for (std::int64_t t = 0; t < 120000; t += 2000) {
    // Enough rows at one nominal time for any repricing to complete.
    for (int i = 0; i < 200; ++i) m.next(t);
    const Touch touch = walk.at(t);
    ASSERT_EQ(m.rows(Side::Bid).front().price_cents, touch.bid) << t;
    ASSERT_EQ(m.rows(Side::Ask).front().price_cents, touch.ask) << t;
    best_bids.insert(touch.bid);
  }
  // Without this, a walk that stood still would pass the comparisons above.
  EXPECT_GT(best_bids.size(), 3u);  // the walk does move
}

TEST(TradeModel, PrintsAtOrInsideTheTouchWithPlausibleFields) {
  TradeModel trades(11, "ABAT");
  TradeModel again(11, "ABAT");
  Walk walk(11, "ABAT");
  std::set<std::string> exchanges;
  int odd_lots = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t t = i * 100;
    // Both clocks advance together: trade 25 comes at 2500 ms and, by integer division, 2 seconds
    // after the start.
    const TradeTick tick = trades.next(t, 1767364200 + i / 10);
    const TradeTick same_tick = again.next(t, 1767364200 + i / 10);
    ASSERT_EQ(tick.price_cents, same_tick.price_cents);
    ASSERT_EQ(tick.size, same_tick.size);
    ASSERT_EQ(tick.exchange, same_tick.exchange);
    const Touch touch = walk.at(t);
    ASSERT_GE(tick.price_cents, touch.bid);
    ASSERT_LE(tick.price_cents, touch.ask);
    ASSERT_GT(tick.size, 0);
    ASSERT_LE(tick.size, 3000);
    ASSERT_FALSE(tick.exchange.empty());
    ASSERT_EQ(tick.time, 1767364200 + i / 10);
    if (tick.size < 100) ++odd_lots;
    exchanges.insert(tick.exchange);
  }
  EXPECT_GT(exchanges.size(), 5u);
  EXPECT_GT(odd_lots, 0);
}

TEST(CompanyFor, StableAndComplete) {
  for (const char* symbol : {"ABAT", "X", "VERYLONGSYM"}) {
    const CompanyInfo a = company_for(symbol);
    const CompanyInfo b = company_for(symbol);
    EXPECT_EQ(a.long_name, b.long_name);
    EXPECT_EQ(a.con_id, b.con_id);
    // rfind with position 0 can match only at the start, so this means "begins with the symbol".
    EXPECT_EQ(a.long_name.rfind(symbol, 0), 0u) << a.long_name;
    EXPECT_FALSE(a.industry.empty());
    EXPECT_FALSE(a.category.empty());
    EXPECT_GT(a.con_id, 0);
  }
}

}  // namespace
}  // namespace varnel::sim
