/*
 * Builds a contract from a ticker symbol, with a fixed security type, exchange and currency.
 */
#include "varnel/ibkr_wire/contract.hpp"

namespace varnel::ibkr::wire {

Contract stock_contract(std::string_view symbol) {
  Contract contract;
  contract.symbol = std::string(symbol);
  contract.sec_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  return contract;
}

}  // namespace varnel::ibkr::wire
