#pragma once
// Which side took the liquidity of a trade, told from where its price stands against the book at
// the moment the trade arrives: at or above the best ask a buyer lifted the offer, at or below the
// best bid a seller hit the bid, in between it is neither. Prices are compared on the book's
// 1/10000 grid (price_key), so 4.13 from the tape equals 4.13 in the book whatever their binary
// forms.

#include <cstdint>
#include <optional>
#include <string_view>

#include "varnel/book/ordelle.hpp"

namespace varnel::book {

enum class Aggressor : std::uint8_t { Buy, Sell, Mid };

// A missing side counts as infinitely far away: with no ask a trade can only be a sell or mid,
// with no bid only a buy or mid. Nothing without either side, or for a price that is not a
// number. A locked or crossed book, where the price reaches both sides at once, gives Mid: the
// book cannot tell who was first.
std::optional<Aggressor> classify_aggressor(std::optional<double> best_bid,
                                            std::optional<double> best_ask, double price) noexcept;
// Against the book as it stands.
std::optional<Aggressor> classify_aggressor(const Ordelle& book, double price) noexcept;

// "buy", "sell", "mid".
std::string_view to_string(Aggressor side) noexcept;
// The side a name gives; false for a name that is none.
bool aggressor_from(std::string_view name, Aggressor& side) noexcept;

}  // namespace varnel::book
