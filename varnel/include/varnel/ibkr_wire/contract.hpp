#pragma once

#include <string>
#include <string_view>

#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {

// The contract fields that requests carry, in wire order.
struct Contract {
  int con_id = 0;  // 0 = let the server resolve it from the other fields
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  double strike = kUnsetDouble;  // unset goes out as an empty field
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;

  bool operator==(const Contract&) const = default;
};

// A US stock routed by SMART: symbol, "STK", "SMART", "USD", everything else empty.
Contract stock_contract(std::string_view symbol);

}  // namespace varnel::ibkr::wire
