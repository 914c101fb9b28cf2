/*
 * Connects to TWS, moving to the next client ID when the current one seems to be taken. Attempts
 * follow one another without a pause, and any other error goes straight back to the caller, which
 * decides whether to wait and try again.
 */
#include "varnel/feed/connect.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <limits>
#include <string>

#include "varnel/ibkr/log.hpp"

namespace varnel::feed {
namespace {

constexpr int kAttempts = 10;

// Decided by code, never by the text: an address or a message may hold "326" for other reasons.
bool means_id_in_use(const ibkr::Error& error) {
  // A connection closed early counts as an ID in use too, not just TWS's own code 326.
  return error.code == ibkr::tws_error_code(326) ||
         error.code == ibkr::make_error_code(ibkr::Errc::EarlyEof);
}

}  // namespace

boost::asio::awaitable<ibkr::Result<std::shared_ptr<ibkr::Client>>> connect(
    const config::Args& args, ibkr::ConnectOptions options) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const std::string address = fmt::format("{}:{}", args.host, args.port);
  const std::int32_t configured = args.client_id;
  const auto log = ibkr::logger();
  for (int attempt = 0;; ++attempt) {
    // Starting from 100, the IDs tried are 100 to 109. The sum cannot overflow, because can_retry
    // stops the loop at the largest int32 value.
    const std::int32_t client_id = configured + attempt;
    const std::string retry =
        attempt == 0 ? "" : fmt::format(", retry {}/{}", attempt + 1, kAttempts);
    log->info("Connecting to IBKR at {} (client_id={}{})", address, client_id, retry);
    auto connected = co_await ibkr::Client::connect(executor, address, client_id, options);
    if (connected) {
      if (attempt > 0) {
        log->warn("Connected with alternate client_id={} (original {} was in use)", client_id,
                  configured);
      } else {
        log->info("Connected to IBKR at {}", address);
      }
      co_return std::move(*connected);
    }
    // The last ID in range has no next one to try.
    const bool can_retry =
        attempt + 1 < kAttempts && client_id < std::numeric_limits<std::int32_t>::max();
    // When the attempts run out, the caller gets the error of the last one.
    if (!can_retry || !means_id_in_use(connected.error())) co_return connected.error();
    log->warn("Client ID {} in use, trying {}", client_id, client_id + 1);
  }
}

}  // namespace varnel::feed
