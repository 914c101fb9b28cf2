#pragma once
// One change to one row of the broker's market-depth table, and the rules
// that build it from the broker's raw values. These records are the whole
// contract between the broker side and the display side.

#include <cstdint>
#include <string>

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

// Broker operation code: 0 Insert, 2 Delete, anything else Update.
Operation operation_from_code(int code) noexcept;

// Broker side code: 1 Bid, anything else Ask.
Side side_from_code(int code) noexcept;

// Broker sizes are floats; ours are whole shares. Truncates toward zero,
// NaN gives 0, and values beyond the int64 range saturate at its limits.
std::int64_t size_from_broker(double size) noexcept;

// Builds a record from one depth row. A plain row passes an empty market maker.
DepthUpdate make_depth_update(std::int32_t position, int operation_code, int side_code,
                              double price, double size, std::string market_maker = {});

}  // namespace varnel::book
