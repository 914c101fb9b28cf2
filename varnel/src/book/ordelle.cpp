/*
 * Keeps the two sides of a book as rows keyed by position, and finds the best price of each side
 * by scanning its rows.
 */
#include "varnel/book/ordelle.hpp"

#include <cmath>
#include <utility>

namespace varnel::book {

Ordelle::Ordelle(std::string_view symbol_) : symbol(symbol_), last_update(CoarseClock::now()) {}

void Ordelle::apply_update(DepthUpdate update) {
  SideMap& side = update.side == Side::Bid ? bids : asks;
  // A size of 0 removes the row just as a Delete does, so no stored row has size 0.
  if (update.operation != Operation::Delete && update.size != 0) {
    BookRow row{std::move(update.market_maker), update.price, update.size};
    side.insert_or_assign(update.position, std::move(row));
  } else {
    side.erase(update.position);
  }
  last_update = CoarseClock::now();
  // Counts each update applied, even a delete that found no row; clear() leaves the count alone.
  ++update_count;
}

void Ordelle::clear() noexcept {
  bids.clear();
  asks.clear();
  last_update = CoarseClock::now();
}

namespace {

template <typename Better>
std::optional<double> extreme_price(const SideMap& side, Better better) noexcept {
  std::optional<double> best;
  for (const auto& [position, row] : side) {
    // A NaN taken as the first best would stay, since every comparison with it is false.
    if (std::isnan(row.price)) continue;
    if (!best || better(row.price, *best)) best = row.price;
  }
  return best;
}

}  // namespace

std::optional<double> Ordelle::best_bid() const noexcept {
  return extreme_price(bids, [](double a, double b) { return a > b; });
}

std::optional<double> Ordelle::best_ask() const noexcept {
  return extreme_price(asks, [](double a, double b) { return a < b; });
}

}  // namespace varnel::book
