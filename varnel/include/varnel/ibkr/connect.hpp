#pragma once
// The broker connection of one market-data session: the configured client ID, or the next ones
// when it is taken.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "varnel/config/args.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/error.hpp"

namespace varnel::ibkr {

// Connects to args.host:args.port (the host exactly as configured) with args.client_id. When the
// ID is taken (the error text holds "326", "already in use" or "early eof") the next ID is tried
// at once, up to ten attempts in all; any other failure ends at once. Returns the client or the
// last attempt's error, unchanged. Runs on the caller's executor; `args` must outlive the call.
// Logs under "varnel::ibkr".
boost::asio::awaitable<Result<std::shared_ptr<Client>>> connect(const config::Args& args);

}  // namespace varnel::ibkr
