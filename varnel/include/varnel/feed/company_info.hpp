#pragma once
// The company line asked of TWS: the stock's contract details.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "varnel/ibkr/client.hpp"
#include "varnel/records/company_info.hpp"

namespace varnel::feed {

// Asks for the contract details of the stock `symbol` and returns the first match's texts exactly
// as sent (empty ones included). Never fails: an error or an empty answer gives nothing and a WARN
// line. No time limit of its own. Holds the client only while it runs.
boost::asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(std::shared_ptr<ibkr::Client> client,
                                                                      std::string symbol);

}  // namespace varnel::feed
