#pragma once
// The company line of a session: the stock's contract details, asked for beside the streams
// (never ahead of them), within a deadline; its failure is only logged.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "varnel/ibkr/client.hpp"
#include "varnel/records/company_info.hpp"

namespace varnel::feed::detail {

// Asks `client` for the contract details of the stock `symbol` on `strand`, racing `timer` set
// to `timeout`. `found` runs on the strand with the first match's texts exactly as sent (empty
// ones included); an error, an empty answer or no answer in time gives a WARN line instead. A
// cancel through `stop` (emitted on the strand) ends it quietly; `found` and `timer` are held
// until it has ended, and the client only while the lookup runs.
void look_up_company(boost::asio::any_io_executor strand, std::shared_ptr<ibkr::Client> client,
                     std::string symbol, std::chrono::milliseconds timeout,
                     boost::asio::steady_timer& timer, boost::asio::cancellation_slot stop,
                     std::function<void(CompanyInfo)> found);

}  // namespace varnel::feed::detail
