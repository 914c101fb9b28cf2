#pragma once
// The broker connection of one market-data session: the configured client ID, or the next ones
// when it is taken.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "varnel/config/args.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/error.hpp"

namespace varnel::feed {

// Connects to args.host:args.port (the host exactly as configured) with args.client_id. When the
// ID is taken (TWS error 326, or a close during the handshake, which is how TWS turns away a
// second session of the same ID) the next ID is tried at once, up to ten attempts in all; any
// other failure ends at once. Returns the client or the last attempt's error, unchanged. Runs on
// the caller's executor; `args` must outlive the call. Logs under "varnel::ibkr".
// `options` holds the deadlines of each attempt; cancellable.
boost::asio::awaitable<ibkr::Result<std::shared_ptr<ibkr::Client>>> connect(
    const config::Args& args, ibkr::ConnectOptions options = {});

}  // namespace varnel::feed
