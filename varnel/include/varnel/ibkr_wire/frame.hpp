#pragma once

#include <string_view>

namespace varnel::ibkr::wire {

// One message: a view of its payload (fields, each NUL-terminated), without the length prefix.
// It does not own the bytes: valid as long as the buffer it views.
struct Frame {
  std::string_view payload;
};

}  // namespace varnel::ibkr::wire
