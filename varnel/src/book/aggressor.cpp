/*
 * Sorts a trade into buy, sell or mid by where its price lies against the best bid and ask, and
 * maps those results to names and back.
 */
#include "varnel/book/aggressor.hpp"

#include <cmath>

#include "varnel/book/aggregated_level.hpp"

namespace varnel::book {

std::optional<Aggressor> classify_aggressor(std::optional<double> best_bid,
                                            std::optional<double> best_ask, double price) noexcept {
  if (std::isnan(price) || (!best_bid && !best_ask)) return std::nullopt;
  const std::int64_t key = price_key(price);
  // Keys count steps of 0.0001, so floating-point noise cannot move a trade off the quote. Bid
  // 10.00, ask 10.02, trade 10.02: 100200 >= 100200, a Buy.
  const bool at_ask = best_ask && key >= price_key(*best_ask);
  const bool at_bid = best_bid && key <= price_key(*best_bid);
  if (at_ask && !at_bid) return Aggressor::Buy;
  if (at_bid && !at_ask) return Aggressor::Sell;
  // Also the answer when both tests hold, as in a locked book with bid, ask and trade at 10.00.
  return Aggressor::Mid;
}

std::optional<Aggressor> classify_aggressor(const Ordelle& book, double price) noexcept {
  return classify_aggressor(book.best_bid(), book.best_ask(), price);
}

std::string_view to_string(Aggressor side) noexcept {
  switch (side) {
    case Aggressor::Buy:
      return "buy";
    case Aggressor::Sell:
      return "sell";
    case Aggressor::Mid:
      return "mid";
  }
  return "mid";
}

// On an unknown name `side` keeps its old value.
bool aggressor_from(std::string_view name, Aggressor& side) noexcept {
  for (const Aggressor candidate : {Aggressor::Buy, Aggressor::Sell, Aggressor::Mid}) {
    if (name == to_string(candidate)) {
      side = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace varnel::book
