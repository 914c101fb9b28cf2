/*
 * Turns the broker's raw depth fields into a DepthUpdate: codes become enums and the size a
 * clamped 64-bit integer, while position and price pass through unchecked, NaN included.
 */
#include "varnel/book/depth_update.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace varnel::book {

Operation operation_from_code(int code) noexcept {
  switch (code) {
    case 0:
      return Operation::Insert;
    case 2:
      return Operation::Delete;
    // Every other code, negative ones too, counts as an Update.
    default:
      return Operation::Update;
  }
}

Side side_from_code(int code) noexcept { return code == 1 ? Side::Bid : Side::Ask; }

std::int64_t size_from_broker(double size) noexcept {
  using Limits = std::numeric_limits<std::int64_t>;
  // The final cast is undefined for NaN or out-of-range values, so these are settled first. In
  // range, 2.9 gives 2 and 0.4 gives 0, which apply_update treats as a removal.
  if (std::isnan(size)) return 0;
  // 2^63 is exactly representable; every double below it truncates into range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (size >= kTwo63) return Limits::max();
  if (size <= -kTwo63) return Limits::min();
  return static_cast<std::int64_t>(size);  // truncates toward zero
}

DepthUpdate make_depth_update(std::int32_t position, int operation_code, int side_code,
                              double price, double size, std::string market_maker) {
  return DepthUpdate{position, operation_from_code(operation_code), side_from_code(side_code),
                     price, size_from_broker(size), std::move(market_maker)};
}

}  // namespace varnel::book
