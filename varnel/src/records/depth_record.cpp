#include "varnel/records/depth_record.hpp"

#include <utility>

namespace varnel::feed {

void apply_depth_record(book::Ordelle& book, DepthRecord record) {
  if (auto* update = std::get_if<book::DepthUpdate>(&record)) {
    book.apply_update(std::move(*update));
  } else {
    book.clear();
  }
}

}  // namespace varnel::feed
