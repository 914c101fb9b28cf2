#pragma once
// What the depth stream hands to its consumer: a row change, or the broker's reset of its whole
// depth table (TWS 317), kept in the same queue so that it lands between the right rows.

#include <variant>

#include "varnel/book/depth_update.hpp"
#include "varnel/book/ordelle.hpp"

namespace varnel::feed {

// The broker emptied its depth table; the rows that follow rebuild it from scratch.
struct DepthReset {
  bool operator==(const DepthReset&) const = default;
};

using DepthRecord = std::variant<book::DepthUpdate, DepthReset>;

// Applies one record: a row through apply_update, a reset by emptying both sides.
void apply_depth_record(book::Ordelle& book, DepthRecord record);

}  // namespace varnel::feed
