/*
 * Opens, replaces and closes the feed connection whose state lives in AppState. start_connection
 * stops what ran before, resets the per-symbol fields, connects and subscribes, then spawns the
 * depth and trade pumps and leaves their handles and a stop sender in the state. stop_connection
 * takes those out again, so it also works when nothing is connected. auto_connect starts a
 * connection from the command line, and shut_down ends the last one.
 */
#include "lifecycle.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "log.hpp"
#include "pumps.hpp"
#include "symbol.hpp"
#include "varnel/feed/company_info.hpp"
#include "varnel/feed/connect.hpp"
#include "varnel/feed/depth_subscription.hpp"
#include "varnel/feed/trade_subscription.hpp"

namespace varnel_gui {

namespace asio = boost::asio;

namespace {

// Holds the connection-start lock until the end of the scope, on every path.
class ConnectLock {
 public:
  static asio::awaitable<ConnectLock> take(runtime::AsyncMutex& mutex) {
    if (!mutex.try_lock()) {
      auto [ec] = co_await mutex.async_lock(asio::as_tuple(asio::use_awaitable));
      if (ec) throw boost::system::system_error(ec, "waiting for the connection-start lock");
    }
    co_return ConnectLock(mutex);
  }
  // take() hands the guard out by moving it; the null left in the source keeps its destructor from
  // unlocking a mutex the new guard still holds.
  ConnectLock(ConnectLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  ConnectLock& operator=(ConnectLock&&) = delete;
  ~ConnectLock() {
    if (mutex_ != nullptr) mutex_->unlock();
  }

 private:
  explicit ConnectLock(runtime::AsyncMutex& mutex) : mutex_(&mutex) {}
  runtime::AsyncMutex* mutex_;
};

// Takes a task handle out of its field, cancels the task and waits for its end while still
// holding the field.
asio::awaitable<void> stop_task(runtime::Guarded<std::optional<runtime::TaskHandle>>& field) {
  // A second stop waits here until the first has seen the task end, then finds the field empty and
  // returns.
  auto task = co_await field.lock();
  if (std::optional<runtime::TaskHandle> handle = std::exchange(*task, std::nullopt)) {
    co_await runtime::cancel_and_wait(*handle);
  }
}

asio::awaitable<void> auto_connect_task(std::shared_ptr<ShellPort> port,
                                        std::shared_ptr<AppState> state, std::string symbol) {
  if (auto error = co_await start_connection(std::move(port), state, std::move(symbol))) {
    // Closed before it began: nothing failed.
    if (!state->closing.load()) gui_log()->error("Auto-connect failed: {}", *error);
  }
}

}  // namespace

// The larger of the option and the display depth: 10 and 20 give 20. Only the low 32 bits of depth
// count, read as signed, so 4294967295 becomes -1 and the option wins.
std::int32_t rows_to_request(std::int32_t option_rows, std::uint64_t depth) noexcept {
  const auto depth_rows = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth));
  return std::max(option_rows, depth_rows);
}

asio::awaitable<ErrorText> start_connection(std::shared_ptr<ShellPort> port,
                                         std::shared_ptr<AppState> state, std::string symbol) {
  const ConnectLock hold = co_await ConnectLock::take(state->connect_lock);
  // Checked under the lock. shut_down sets closing before it queues for the same lock, so a start
  // either sees the flag here or finishes first and has its connection stopped.
  if (state->closing.load()) co_return "The program is closing";
  co_await stop_connection(state);

  // Each field for its own step. Values are stored through a named lock: see Guarded::get.
  {
    // Reset before connecting, so a failed attempt leaves an empty book for the new symbol and not
    // the previous symbol's rows.
    auto book = co_await state->book.lock();
    *book = varnel::book::Ordelle(symbol);
  }
  {
    auto metrics = co_await state->metrics.lock();
    *metrics = varnel::metrics::MetricsTracker{};
  }
  {
    auto held = co_await state->symbol.lock();
    *held = symbol;
  }
  {
    auto company = co_await state->company_info.lock();
    company->reset();
  }

  // On the runtime itself, not this task's strand: the client makes its own strand over it.
  auto client =
      co_await asio::co_spawn(state->io, varnel::feed::connect(state->args), asio::use_awaitable);
  // The old connection is already gone by now: connected stays false and symbol names the attempt
  // that failed.
  if (!client) co_return "IBKR connect failed: " + client.error().message();

  // Company details are optional: without them the field stays empty, no event goes out and the
  // connection carries on.
  if (auto company = co_await varnel::feed::fetch_company_info(*client, symbol)) {
    CompanyInfoPayload payload{company->long_name, company->industry, company->category};
    {
      auto company_field = co_await state->company_info.lock();
      *company_field = payload;
    }
    port->emit(kCompanyInfoEvent, to_json(payload));
  }

  const std::uint64_t depth = co_await state->depth.get();
  const std::int32_t rows = rows_to_request(state->args.ibkr_rows, depth);
  {
    auto held = co_await state->ibkr_rows.lock();
    *held = rows;
  }

  auto depth_queue = varnel::feed::subscribe_depth(*client, symbol, rows);
  auto trade_queue = varnel::feed::subscribe_trades(*client, symbol);

  {
    // Stored before the event is emitted, so a page that asks for the state on hearing it finds
    // the connection already marked.
    auto connected = co_await state->connected.lock();
    *connected = true;
  }
  port->emit(kConnectionStatusEvent, to_json(ConnectionStatusPayload{true, symbol, rows}));
  port->set_title(symbol + " Ordelle");

  auto [stop_tx, depth_stop] = runtime::make_stop_signal(state->io);
  // Subscribed before the sender is moved into the state, so both pumps listen to the same stop
  // signal.
  auto trades_stop = stop_tx.subscribe();
  {
    auto held = co_await state->shutdown_tx.lock();
    *held = std::move(stop_tx);
  }

  auto depth_task = runtime::spawn_task(
      state->io, "depth_pump",
      depth_pump(port, state, std::move(depth_queue), std::move(depth_stop)));
  {
    auto held = co_await state->depth_task.lock();
    *held = std::move(depth_task);
  }

  auto trades_task = runtime::spawn_task(
      state->io, "trade_pump",
      trade_pump(port, std::move(trade_queue), std::move(trades_stop)));
  {
    auto held = co_await state->trades_task.lock();
    *held = std::move(trades_task);
  }

  // This routine's client handle goes with `client`; the stream tasks keep theirs.
  co_return std::nullopt;
}

// Does not take connect_lock itself, because start_connection and shut_down call it while holding
// that lock.
asio::awaitable<void> stop_connection(std::shared_ptr<AppState> state) {
  {
    auto field = co_await state->shutdown_tx.lock();
    if (std::optional<runtime::StopSender> sender = std::exchange(*field, std::nullopt)) {
      if (sender->receiver_count() > 0) sender->send(true);
      // The sender ends here, which wakes the readers again.
    }
  }
  // The stop signal has gone out and its field is released before these waits; connected turns
  // false only once both tasks have ended.
  co_await stop_task(state->depth_task);
  co_await stop_task(state->trades_task);
  auto connected = co_await state->connected.lock();
  *connected = false;
}

asio::awaitable<void> shut_down(std::shared_ptr<AppState> state) {
  state->closing.store(true);
  const ConnectLock hold = co_await ConnectLock::take(state->connect_lock);
  co_await stop_connection(std::move(state));
}

void auto_connect(std::shared_ptr<ShellPort> port, std::shared_ptr<AppState> state) {
  if (!state->args.symbol) return;
  std::string symbol = normalise_symbol(*state->args.symbol);
  if (symbol.empty()) return;
  // Copied first: state is moved from in the call below, and the order in which arguments are
  // evaluated is unspecified.
  const auto io = state->io;
  // Nobody waits for it: the page learns the outcome from the events.
  (void)runtime::spawn_task(
      io, "auto-connect", auto_connect_task(std::move(port), std::move(state), std::move(symbol)));
}

}  // namespace varnel_gui
