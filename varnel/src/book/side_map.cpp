/*
 * Stores book rows by position in two places: a vector indexed by position for those is_dense()
 * accepts, and a map for the rest. Erasing a dense row only marks its slot unused, so lookups and
 * iteration must test `used`. Iteration visits the vector first, then the map, and size_ counts
 * the live rows of both.
 */
#include "varnel/book/side_map.hpp"

#include <stdexcept>
#include <string>

namespace varnel::book {

SideMap::const_iterator::const_iterator(const SideMap* map, std::size_t dense_index, Sparse sparse)
    : map_(map), dense_index_(dense_index), sparse_(sparse) {
  // The first slot may be unused, so begin() has to move on to a live row, or past the vector to
  // the map's first.
  skip_unused();
}

void SideMap::const_iterator::skip_unused() {
  const auto& dense = map_->dense_;
  while (dense_index_ < dense.size() && !dense[dense_index_].used) ++dense_index_;
}

SideMap::const_iterator::reference SideMap::const_iterator::operator*() const {
  if (dense_index_ < map_->dense_.size()) return map_->dense_[dense_index_].entry;
  return *sparse_;
}

SideMap::const_iterator& SideMap::const_iterator::operator++() {
  if (dense_index_ < map_->dense_.size()) {
    ++dense_index_;
    // Running off the vector needs no extra step: sparse_ has stood at the map's beginning since
    // begin().
    skip_unused();
  } else {
    ++sparse_;
  }
  return *this;
}

SideMap::const_iterator SideMap::begin() const {
  return {this, 0, sparse_.begin()};
}

SideMap::const_iterator SideMap::end() const {
  // Both parts must be at their end, as the iterator passes through the vector before the map.
  return {this, dense_.size(), sparse_.end()};
}

const BookRow* SideMap::find(std::int32_t position) const noexcept {
  if (is_dense(position)) {
    const auto index = static_cast<std::size_t>(position);
    if (index < dense_.size() && dense_[index].used) return &dense_[index].entry.second;
    return nullptr;
  }
  const auto it = sparse_.find(position);
  return it == sparse_.end() ? nullptr : &it->second;
}

const BookRow& SideMap::at(std::int32_t position) const {
  if (const BookRow* row = find(position)) return *row;
  throw std::out_of_range("no book row at position " + std::to_string(position));
}

void SideMap::insert_or_assign(std::int32_t position, BookRow row) {
  if (!is_dense(position)) {
    if (sparse_.insert_or_assign(position, std::move(row)).second) ++size_;
    return;
  }
  const auto index = static_cast<std::size_t>(position);
  // Position 3 in an empty map makes four slots, 0 to 2 unused. Growing moves the slots, so row
  // pointers from find() and at() do not survive it.
  if (index >= dense_.size()) dense_.resize(index + 1);
  Slot& slot = dense_[index];
  if (!slot.used) {
    slot.used = true;
    slot.entry.first = position;
    // Only a newly used slot counts; replacing a row leaves the size as it was.
    ++size_;
  }
  slot.entry.second = std::move(row);
}

std::size_t SideMap::erase(std::int32_t position) noexcept {
  std::size_t removed = 0;
  if (is_dense(position)) {
    const auto index = static_cast<std::size_t>(position);
    if (index < dense_.size() && dense_[index].used) {
      dense_[index].used = false;
      removed = 1;
    }
  } else {
    removed = sparse_.erase(position);
  }
  size_ -= removed;
  return removed;
}

void SideMap::clear() noexcept {
  dense_.clear();
  sparse_.clear();
  size_ = 0;
}

}  // namespace varnel::book
