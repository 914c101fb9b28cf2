/*
 * Asks the client for a symbol's contract details and returns the name, industry and category of
 * the first entry. A failed request and an empty answer each log a warning and yield nullopt, so
 * only the log tells them apart.
 */
#include "varnel/feed/company_info.hpp"

#include "varnel/ibkr/log.hpp"
#include "varnel/ibkr_wire/contract.hpp"

namespace varnel::feed {

boost::asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(std::shared_ptr<ibkr::Client> client,
                                                                      std::string symbol) {
  const auto log = ibkr::logger();
  auto details = co_await client->request_contract_details(ibkr::wire::stock_contract(symbol));
  if (!details) {
    log->warn("Failed to fetch contract details for {}: {}", symbol, details.error().message());
    co_return std::nullopt;
  }
  if (details->empty()) {
    log->warn("No contract details found for {}", symbol);
    co_return std::nullopt;
  }
  // Further entries are ignored; front() relies on the empty check above.
  const ibkr::wire::ContractData& first = details->front();
  log->info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
  co_return CompanyInfo{first.long_name, first.industry, first.category};
}

}  // namespace varnel::feed
