/*
 * Produces simulated order-book rows and trades from a random walk of the best bid and ask, kept
 * in whole cents. DepthModel and TradeModel each own a Walk seeded alike from seed and symbol, so
 * both see the same touch at the same nominal time, while their other draws come from separate
 * generators. DepthModel queues whole-book changes as single-row events and hands out one per
 * next() call, falling back to a random row change when the queue is empty. Walks only move
 * forward, so callers should pass times that do not decrease.
 */
#include "market/market_model.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace varnel::sim {
namespace {

struct Weighted {
  const char* name;
  double weight;
};

// Scales a draw to the sum of the weights and subtracts each weight it passes. With weights 25, 22
// and so on summing to 100, a draw of 0.30 gives 30, passes the first entry and lands in the
// second with 5 left. The final return catches rounding at the end of the table.
const char* pick(Rng& rng, const Weighted* table, std::size_t n) {
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) total += table[i].weight;
  double r = rng.unit() * total;
  for (std::size_t i = 0; i < n; ++i) {
    if (r < table[i].weight) return table[i].name;
    r -= table[i].weight;
  }
  return table[n - 1].name;
}

}  // namespace

double to_price(std::int64_t cents) {
  return static_cast<double>(cents) / 100.0;
}

const std::vector<std::string>& smart_venues() {
  static const std::vector<std::string> venues{"NSDQ", "ARCA", "EDGX",  "BATS",  "IEX",  "MEMX",
                                               "NYSE", "BYX",  "EDGEA", "PEARL", "IBEOS"};
  return venues;
}

const std::vector<std::string>& long_smart_venues() {
  static const std::vector<std::string> venues = [] {
    std::vector<std::string> padded = smart_venues();
    for (auto& v : padded) v.resize(kLongMarketMakerBytes, 'X');
    return padded;
  }();
  return venues;
}

std::vector<std::string> depth_venues(bool long_names, const std::optional<std::string>& first) {
  std::vector<std::string> venues = long_names ? long_smart_venues() : smart_venues();
  if (first) venues.front() = *first;
  return venues;
}

// ---------------------------------------------------------------- Walk

Walk::Walk(std::uint64_t seed, std::string_view symbol) : rng_(derive_seed(seed, symbol, "walk")) {
  touch_.bid = kFloorCents + rng_.uniform(0, 29000);
  touch_.ask = touch_.bid + rng_.uniform(1, 3);
}

// A time before the steps already taken gives the current touch, not the past one; negative times
// count as 0.
Touch Walk::at(std::int64_t nominal_ms) {
  const std::int64_t target = std::max<std::int64_t>(0, nominal_ms) / kStepMs;
  while (steps_ < target) step();
  return touch_;
}

void Walk::step() {
  ++steps_;
  const double r = rng_.unit();
  // At the floor a downward draw becomes an upward one: r = 0.3 normally lowers both prices but
  // raises them when the bid is at kFloorCents. From 0.6 up the touch stays as it is.
  if (r < 0.25 || (r < 0.5 && touch_.bid <= kFloorCents)) {
    ++touch_.bid;
    ++touch_.ask;
  } else if (r < 0.5) {
    --touch_.bid;
    --touch_.ask;
  } else if (r < 0.6) {
    const std::int64_t wanted = rng_.uniform(1, 4);
    // Widen or narrow on the side chosen by the draw, never crossing.
    if (rng_.chance(0.5)) {
      touch_.ask = touch_.bid + wanted;
    } else {
      touch_.bid = std::max(kFloorCents, touch_.ask - wanted);
    }
  }
}

// ---------------------------------------------------------------- DepthModel

DepthModel::DepthModel(std::uint64_t seed, std::string_view symbol, int num_rows, bool smart,
                       const std::vector<std::string>& venues)
    : walk_(seed, symbol),
      rng_(derive_seed(seed, symbol, smart ? "depth" : "depth-plain")),
      venues_(&venues),
      num_rows_(std::max(1, num_rows)),
      min_rows_(std::max(1, num_rows_ / 2)),
      smart_(smart) {
  touch_ = walk_.at(0);
  queue_fill();
}

std::int64_t DepthModel::price_at(Side side, std::int64_t offset) const {
  return side == Side::Bid ? touch_.bid - offset : touch_.ask + offset;
}

std::int64_t DepthModel::lot_size() {
  const double r = rng_.unit();
  if (r < 0.5) return 100 * rng_.uniform(1, 5);
  if (r < 0.85) return 100 * rng_.uniform(5, 20);
  return 100 * rng_.uniform(20, 80);
}

std::int64_t DepthModel::gap() {
  const double r = rng_.unit();
  if (smart_) {
    if (r < 0.35) return 0;  // another venue at the same price
    if (r < 0.80) return 1;
    return r < 0.95 ? 2 : 3;
  }
  if (r < 0.70) return 1;
  return r < 0.95 ? 2 : 3;
}

// Prefers a venue not yet quoting at this offset. `skip` leaves out the row being replaced, and a
// value equal to the row count skips none. When all venues are taken, one is repeated.
std::string DepthModel::venue_for(Side, const std::vector<Quote>& quotes,
                                  const std::vector<std::int64_t>& offsets, std::int64_t offset,
                                  std::size_t skip) {
  if (!smart_) return {};
  const auto& venues = *venues_;
  std::vector<const std::string*> free;
  for (const auto& v : venues) {
    bool used = false;
    for (std::size_t j = 0; j < quotes.size(); ++j) {
      if (j != skip && offsets[j] == offset && quotes[j].market_maker == v) used = true;
    }
    if (!used) free.push_back(&v);
  }
  if (free.empty())
    return venues[static_cast<std::size_t>(
        rng_.uniform(0, static_cast<std::int64_t>(venues.size()) - 1))];
  return *free[static_cast<std::size_t>(
      rng_.uniform(0, static_cast<std::int64_t>(free.size()) - 1))];
}

void DepthModel::queue_fill() {
  filling_ = true;
  std::array<SideBook, 2> target;
  for (Side side : {Side::Bid, Side::Ask}) {
    SideBook& sb = target[index(side)];
    // At least three quarters of the rows are filled: 10 requested rows give 8 to 10. One
    // requested row gives exactly 1, so neither side starts empty.
    const int depth = num_rows_ - static_cast<int>(rng_.uniform(0, num_rows_ / 4));
    for (int i = 0; i < depth; ++i) {
      const std::int64_t offset = i == 0 ? 0 : sb.offsets.back() + gap();
      Quote q;
      q.market_maker = venue_for(side, sb.quotes, sb.offsets, offset, sb.quotes.size());
      q.price_cents = price_at(side, offset);
      q.size = lot_size();
      sb.quotes.push_back(std::move(q));
      sb.offsets.push_back(offset);
    }
  }
  // Interleave the sides; each side's positions still run 0, 1, 2, ...
  const std::size_t longest = std::max(target[0].quotes.size(), target[1].quotes.size());
  for (std::size_t i = 0; i < longest; ++i) {
    for (Side side : {Side::Bid, Side::Ask}) {
      SideBook& sb = target[index(side)];
      if (i >= sb.quotes.size()) continue;
      pending_.push_back(
          {RowEvent{side, static_cast<int>(i), Op::Insert, sb.quotes[i]}, sb.offsets[i]});
    }
  }
}

void DepthModel::queue_reprice(const Touch& to) {
  const std::int64_t d_bid = to.bid - touch_.bid;
  const std::int64_t d_ask = to.ask - touch_.ask;
  // Set before queueing, as price_at reads it; the offsets stay the same, so a side shifts as a
  // block.
  touch_ = to;
  auto queue_side = [this](Side side, std::int64_t delta) {
    if (delta == 0) return;
    const SideBook& sb = book_[index(side)];
    const int n = static_cast<int>(sb.quotes.size());
    // Rows moving towards the deeper end are rewritten from the deep end, so the side stays
    // sorted after every single row.
    const bool deepest_first = (side == Side::Ask) == (delta > 0);
    // Asks 101, 102, 103 moving up by 2 become 101, 102, 105, then 101, 104, 105, then 103, 104,
    // 105; starting at the top would put 103 ahead of 102.
    for (int k = 0; k < n; ++k) {
      const int i = deepest_first ? n - 1 - k : k;
      Quote q = sb.quotes[static_cast<std::size_t>(i)];
      q.price_cents = price_at(side, sb.offsets[static_cast<std::size_t>(i)]);
      pending_.push_back(
          {RowEvent{side, i, Op::Update, std::move(q)}, sb.offsets[static_cast<std::size_t>(i)]});
    }
  };
  // The side moving away from the other goes first, so the book never crosses.
  if (d_bid < 0) {
    queue_side(Side::Bid, d_bid);
    queue_side(Side::Ask, d_ask);
  } else {
    // Moving from 100/101 to 102/103, the asks must leave first: a bid of 102 against an ask of
    // 101 would cross.
    queue_side(Side::Ask, d_ask);
    queue_side(Side::Bid, d_bid);
  }
}

// Keeps quotes and offsets in step, entry i of both describing row i. Inserts and deletes work
// only at the end of a side, so other positions do not shift.
RowEvent DepthModel::apply(const Pending& p) {
  SideBook& sb = book_[index(p.event.side)];
  const auto pos = static_cast<std::size_t>(p.event.position);
  switch (p.event.op) {
    case Op::Insert:
      assert(pos == sb.quotes.size());
      sb.quotes.push_back(p.event.quote);
      sb.offsets.push_back(p.offset);
      break;
    case Op::Update:
      assert(pos < sb.quotes.size());
      sb.quotes[pos] = p.event.quote;
      sb.offsets[pos] = p.offset;
      break;
    case Op::Delete:
      assert(pos + 1 == sb.quotes.size());
      sb.quotes.pop_back();
      sb.offsets.pop_back();
      break;
  }
  return p.event;
}

// Needs both sides non-empty, which the fill and a min_rows_ of at least 1 ensure.
RowEvent DepthModel::random_change() {
  const Side side = rng_.chance(0.5) ? Side::Bid : Side::Ask;
  const SideBook& sb = book_[index(side)];
  const int n = static_cast<int>(sb.quotes.size());
  // Below 0.55 a size changes, up to 0.70 a row is replaced, up to 0.85 one is added, and above
  // that one is removed. A draw that cannot apply, on a full side, at min_rows_ or on row 0, falls
  // through to a size change.
  const double r = rng_.unit();

  if (r >= 0.70 && r < 0.85 && n < num_rows_) {  // grow at the end
    const std::int64_t offset = sb.offsets.back() + gap();
    Quote q;
    q.market_maker = venue_for(side, sb.quotes, sb.offsets, offset, sb.quotes.size());
    q.price_cents = price_at(side, offset);
    q.size = lot_size();
    return apply({RowEvent{side, n, Op::Insert, std::move(q)}, offset});
  }
  if (r >= 0.85 && n > min_rows_) {  // shrink from the end
    return apply({RowEvent{side, n - 1, Op::Delete, sb.quotes.back()}, sb.offsets.back()});
  }
  const auto i = static_cast<std::size_t>(rng_.uniform(0, n - 1));
  Quote q = sb.quotes[i];
  std::int64_t offset = sb.offsets[i];
  if (r >= 0.55 && r < 0.70 && i > 0) {  // another quote takes this row
    // With offsets 0, 2, 5, replacing row 1 draws from 1 to 4, or from 0 to 5 when smart_ allows
    // equal prices. The last row may go one cent deeper. Row 0 keeps offset 0, so the best price
    // stays at the touch.
    std::int64_t lo = sb.offsets[i - 1] + (smart_ ? 0 : 1);
    std::int64_t hi =
        i + 1 < sb.offsets.size() ? sb.offsets[i + 1] - (smart_ ? 0 : 1) : sb.offsets[i] + 1;
    if (lo <= hi) offset = rng_.uniform(lo, hi);
    q.market_maker = venue_for(side, sb.quotes, sb.offsets, offset, i);
    q.price_cents = price_at(side, offset);
    q.size = lot_size();
  } else {  // the queue at this row grows or shrinks
    const std::int64_t delta = 100 * rng_.uniform(1, 5);
    q.size = rng_.chance(0.5) ? q.size + delta : std::max<std::int64_t>(100, q.size - delta);
    // A size of 100 cannot shrink; it becomes 200 instead, so the update is a real change.
    if (q.size == sb.quotes[i].size) q.size += 100;
  }
  return apply({RowEvent{side, static_cast<int>(i), Op::Update, std::move(q)}, offset});
}

// The walk is read only when no rows are queued, so a fill or reprice is finished against one
// touch before another begins. Walk steps missed meanwhile arrive as one jump.
RowEvent DepthModel::next(std::int64_t nominal_ms) {
  if (pending_.empty() && !filling_) {
    const Touch t = walk_.at(nominal_ms);
    if (t != touch_) queue_reprice(t);
  }
  if (!pending_.empty()) {
    const Pending p = std::move(pending_.front());
    pending_.pop_front();
    RowEvent e = apply(p);
    if (pending_.empty()) filling_ = false;
    return e;
  }
  return random_change();
}

// No delete rows are produced, so whoever follows the events must clear its book too. The
// generators carry on from where they were rather than restart.
void DepthModel::reset(std::int64_t nominal_ms) {
  for (auto& sb : book_) {
    sb.quotes.clear();
    sb.offsets.clear();
  }
  pending_.clear();
  touch_ = walk_.at(nominal_ms);
  queue_fill();
}

// ---------------------------------------------------------------- TradeModel

TradeModel::TradeModel(std::uint64_t seed, std::string_view symbol)
    : walk_(seed, symbol), rng_(derive_seed(seed, symbol, "trades")) {}

TradeTick TradeModel::next(std::int64_t nominal_ms, std::int64_t unix_seconds) {
  static constexpr Weighted kExchanges[] = {
      {"NASDAQ", 25}, {"FINRA", 22}, {"ARCA", 12}, {"NYSE", 8},  {"BATS", 8},  {"EDGX", 7},
      {"IEX", 5},     {"MEMX", 5},   {"BYX", 3},   {"EDGEA", 3}, {"PEARL", 2},
  };
  const Touch t = walk_.at(nominal_ms);
  TradeTick tick;
  tick.time = unix_seconds;
  const double side = rng_.unit();
  // A one-cent spread has no price in between, so draws from 0.93 up then fall to the bid. With
  // 1000/1003 they give 1001 or 1002.
  if (side < 0.5) {
    tick.price_cents = t.ask;
  } else if (side < 0.93 || t.ask - t.bid < 2) {
    tick.price_cents = t.bid;
  } else {
    tick.price_cents = rng_.uniform(t.bid + 1, t.ask - 1);  // a midpoint print
  }
  const double r = rng_.unit();
  if (r < 0.35) {
    tick.size = rng_.uniform(1, 99);
    tick.special_conditions = "   I";  // odd-lot trade
  } else if (r < 0.75) {
    tick.size = 100 * rng_.uniform(1, 3);
  } else {
    tick.size = 100 * rng_.uniform(4, 30);
  }
  tick.exchange = pick(rng_, kExchanges, std::size(kExchanges));
  return tick;
}

}  // namespace varnel::sim
