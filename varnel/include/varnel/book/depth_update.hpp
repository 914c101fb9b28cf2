#pragma once
// One change to one row of the broker's market-depth table, and the rules
// that build it from the broker's raw values. These records are the whole
// contract between the broker side and the display side.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace varnel::book {

enum class Operation : std::uint8_t { Insert, Update, Delete };
enum class Side : std::uint8_t { Bid, Ask };

struct DepthUpdate {
  std::int32_t position = 0;  // broker's row index within its side; range not checked
  Operation operation = Operation::Update;
  Side side = Side::Bid;
  double price = 0.0;
  std::int64_t size = 0;     // shares
  std::string market_maker;  // empty for a plain (non Level II) row
};

// The rules are inline: a depth flood builds millions of records a second through them.

// Broker operation code: 0 Insert, 2 Delete, anything else Update.
inline Operation operation_from_code(int code) noexcept {
  switch (code) {
    case 0:
      return Operation::Insert;
    case 2:
      return Operation::Delete;
    default:
      return Operation::Update;
  }
}

// Broker side code: 1 Bid, anything else Ask.
inline Side side_from_code(int code) noexcept {
  return code == 1 ? Side::Bid : Side::Ask;
}

// Broker sizes are floats; ours are whole shares. Truncates toward zero,
// NaN gives 0, and values beyond the int64 range saturate at its limits.
inline std::int64_t size_from_broker(double size) noexcept {
  using Limits = std::numeric_limits<std::int64_t>;
  if (std::isnan(size)) return 0;
  // 2^63 is exactly representable; every double below it truncates into range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (size >= kTwo63) return Limits::max();
  if (size <= -kTwo63) return Limits::min();
  return static_cast<std::int64_t>(size);  // truncates toward zero
}

// Builds a record from one depth row. A plain row passes an empty market maker.
inline DepthUpdate make_depth_update(std::int32_t position, int operation_code, int side_code,
                                     double price, double size, std::string market_maker = {}) {
  return DepthUpdate{position,
                     operation_from_code(operation_code),
                     side_from_code(side_code),
                     price,
                     size_from_broker(size),
                     std::move(market_maker)};
}

}  // namespace varnel::book
