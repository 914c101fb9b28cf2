#include <algorithm>
#include <cmath>
#include <limits>

#include "varnel/book/aggregated_level.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/book/saturating.hpp"

namespace varnel::book {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// Stable like std::stable_sort, but without its temporary buffer: the
// ranges here are a few rows long and sorted every frame.
template <typename It, typename Less>
void stable_sort_small(It first, It last, Less less) {
  if (last - first > 32) {
    std::stable_sort(first, last, less);
    return;
  }
  for (It i = first; i != last; ++i) {
    auto value = std::move(*i);
    It j = i;
    for (; j != first && less(value, *(j - 1)); --j) *j = std::move(*(j - 1));
    *j = std::move(value);
  }
}

struct KeyedRow {
  std::int64_t key;
  const BookRow* row;
};

}  // namespace

std::int64_t price_key(double price) noexcept {
  const double scaled = std::round(price * 10000.0);  // halves away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (scaled <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

std::vector<AggregatedLevel> Ordelle::aggregate(const SideMap& side, std::size_t depth,
                                                bool descending) {
  std::vector<AggregatedLevel> levels;
  if (depth == 0 || side.empty()) return levels;

  std::vector<KeyedRow> rows;
  rows.reserve(side.size());
  for (const auto& [position, row] : side) {
    if (!std::isnan(row.price)) rows.push_back({price_key(row.price), &row});
  }
  // Rounding is monotonic, so distinct keys order exactly as their prices do.
  // Stable, so each level's rows keep the visiting order and its first row
  // (the one that gives the level its price) comes first.
  if (descending) {
    stable_sort_small(rows.begin(), rows.end(),
                      [](const KeyedRow& a, const KeyedRow& b) { return a.key > b.key; });
  } else {
    stable_sort_small(rows.begin(), rows.end(),
                      [](const KeyedRow& a, const KeyedRow& b) { return a.key < b.key; });
  }

  levels.reserve(std::min(depth, rows.size()));
  for (auto first = rows.begin(); first != rows.end() && levels.size() < depth;) {
    const auto last = std::find_if(first, rows.end(),
                                   [key = first->key](const KeyedRow& r) { return r.key != key; });
    AggregatedLevel& level = levels.emplace_back();
    level.price = first->row->price;
    level.exchanges.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) {
      level.total_size = add_saturating(level.total_size, it->row->size);
      level.exchanges.emplace_back(it->row->market_maker, it->row->size);
    }
    stable_sort_small(level.exchanges.begin(), level.exchanges.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
    first = last;
  }
  return levels;
}

}  // namespace varnel::book
