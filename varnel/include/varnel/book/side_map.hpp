#pragma once
// One side of the book: rows keyed by the broker's row position.
//
// Positions are small and dense in practice (0 .. rows requested - 1), so
// they index a vector directly: no search and no node allocation per record.
// Anything outside [0, kDenseLimit) (a negative or huge position from a
// misbehaving peer) goes to a sorted side table, so it is still kept and
// never costs unbounded memory.
//
// Visiting order: dense positions ascending, then the others ascending.

#include <boost/container/flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace varnel::book {

struct BookRow {
  std::string market_maker;
  double price = 0.0;
  std::int64_t size = 0;  // never 0 in a stored row; negative sizes are kept as sent
};

class SideMap {
 public:
  using value_type = std::pair<std::int32_t, BookRow>;
  static constexpr std::int32_t kDenseLimit = 1024;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SideMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const;
    pointer operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.dense_index_ == b.dense_index_ && a.sparse_ == b.sparse_;
    }

   private:
    friend class SideMap;
    using Sparse = boost::container::flat_map<std::int32_t, BookRow>::const_iterator;
    const_iterator(const SideMap* map, std::size_t dense_index, Sparse sparse);
    void skip_unused();

    const SideMap* map_ = nullptr;
    std::size_t dense_index_ = 0;  // == dense size once in the sparse part
    Sparse sparse_;
  };

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const;
  const_iterator end() const;

  const BookRow* find(std::int32_t position) const noexcept;
  bool contains(std::int32_t position) const noexcept { return find(position) != nullptr; }
  const BookRow& at(std::int32_t position) const;  // throws std::out_of_range when absent

  // Stores the row, replacing any row already at that position.
  void insert_or_assign(std::int32_t position, BookRow row);
  // Removes the row at that position; returns how many were removed (0 or 1).
  std::size_t erase(std::int32_t position) noexcept;
  void clear() noexcept;

 private:
  struct Slot {
    bool used = false;
    value_type entry;
  };
  static bool is_dense(std::int32_t position) noexcept {
    return position >= 0 && position < kDenseLimit;
  }

  std::vector<Slot> dense_;
  boost::container::flat_map<std::int32_t, BookRow> sparse_;
  std::size_t size_ = 0;
};

}  // namespace varnel::book
