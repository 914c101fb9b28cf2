/*
 * Fetches a stock's contract details in a coroutine of its own and hands the first match to a
 * callback. The request races a timer; a timeout, a TWS error or an empty answer ends in a
 * warning, while an exception travels to the completion handler, which logs it unless it is the
 * abort of an ended session.
 */
#include "company_lookup.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <utility>

#include "log_task_failure.hpp"
#include "varnel/async/with_deadline.hpp"
#include "varnel/ibkr/duration_text.hpp"
#include "varnel/ibkr/log.hpp"
#include "varnel/ibkr_wire/contract.hpp"

namespace varnel::feed::detail {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

// The coroutine outlives the call that starts it, so it owns its arguments, except `timer`, which
// is a reference. The caller must keep that alive, for instance by having `found` own the timer's
// owner, as the session does.
awaitable<void> company(asio::any_io_executor here, std::shared_ptr<ibkr::Client> client,
                        std::string symbol, std::chrono::milliseconds timeout,
                        asio::steady_timer& timer, std::function<void(CompanyInfo)> found) {
  const auto log = ibkr::logger();
  timer.expires_after(timeout);
  // Deferred, so the request does not start here but when the operation is launched, which lets
  // with_deadline race it.
  auto lookup = asio::co_spawn(
      here, client->request_contract_details(ibkr::wire::stock_contract(symbol)), asio::deferred);
  auto answer = co_await async::with_deadline(lookup, timer);
  // Gives up this reference as soon as the race is over, before any logging or the callback.
  client.reset();
  // The session ended (it cancels the timer too): nothing to say.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return;
  }
  if (!answer) {
    log->warn("Failed to fetch contract details for {}: no answer from TWS within {}", symbol,
              ibkr::duration_text(timeout));
    co_return;
  }
  // Two layers of failure: an exception thrown by the lookup, and an error it returned as its
  // result.
  auto& [lookup_error, details] = *answer;
  if (lookup_error) std::rethrow_exception(lookup_error);
  if (!details) {
    log->warn("Failed to fetch contract details for {}: {}", symbol, details.error().message());
    co_return;
  }
  if (details->empty()) {
    log->warn("No contract details found for {}", symbol);
    co_return;
  }
  const ibkr::wire::ContractData& first = details->front();
  found(CompanyInfo{first.long_name, first.industry, first.category});
}

}  // namespace

void look_up_company(asio::any_io_executor strand, std::shared_ptr<ibkr::Client> client,
                     std::string symbol, std::chrono::milliseconds timeout,
                     asio::steady_timer& timer, asio::cancellation_slot stop,
                     std::function<void(CompanyInfo)> found) {
  asio::co_spawn(
      strand,
      company(strand, std::move(client), std::move(symbol), timeout, timer, std::move(found)),
      asio::bind_cancellation_slot(stop, [](std::exception_ptr failure) {
        try {
          if (failure) std::rethrow_exception(failure);
        } catch (const boost::system::system_error& e) {
          // Session shutdown can surface as this exception, which is no failure to report.
          if (e.code() == asio::error::operation_aborted) return;  // the session ended
          LogTaskFailure{"Company lookup"}(failure);
        } catch (...) {
          LogTaskFailure{"Company lookup"}(failure);
        }
      }));
}

}  // namespace varnel::feed::detail
