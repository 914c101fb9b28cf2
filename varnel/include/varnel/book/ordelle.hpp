#pragma once
// The live Level II book of one symbol: the broker's depth table, row by row.
// Rows live under the position the broker gives them and never shift: an
// insert does not push later rows down, a delete does not pull them up.
//
// Not thread-safe; the owner serialises access.
//
// Prices that are not numbers: such a row is stored like any other (the
// table stays a faithful copy, and a later row at that position replaces
// it), but it has no place in a price order, so best_bid/best_ask pass over
// it and aggregate() leaves it out of every level.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/book/aggregated_level.hpp"
#include "varnel/book/coarse_clock.hpp"
#include "varnel/book/depth_update.hpp"
#include "varnel/book/side_map.hpp"

namespace varnel::book {

struct Ordelle {
  std::string symbol;
  SideMap bids;
  SideMap asks;
  CoarseClock::time_point last_update;
  std::uint64_t update_count = 0;

  explicit Ordelle(std::string_view symbol_);

  // Insert and Update store the row (replacing any row at that position);
  // Delete, or a size of 0, removes it. Every call counts, even a removal
  // that found nothing.
  void apply_update(DepthUpdate update);

  // Empties both sides, for the broker's reset of its whole depth table
  // (after which it sends the table again from scratch). Not a depth record,
  // so update_count stays.
  void clear() noexcept;

  // Extreme price over every row of the side; nothing when the side is empty.
  std::optional<double> best_bid() const noexcept;
  std::optional<double> best_ask() const noexcept;

  // Groups one side's rows into price levels at a 1/10000 grid, best price
  // first (highest when descending), at most `depth` levels. Each level's
  // (market maker, size) pairs come largest first; equal sizes keep the
  // side's visiting order (ascending position). The side is not changed.
  static std::vector<AggregatedLevel> aggregate(const SideMap& side, std::size_t depth,
                                                bool descending);
};

}  // namespace varnel::book
