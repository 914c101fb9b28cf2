#pragma once
// All mutable backend data: one record per process, shared by reference count between the
// commands, the connection lifecycle and the pumps. Each field has its own lock (a task waiting
// for one is suspended, not its thread); `connect_lock` makes connection starts run one at a
// time. Lock order: `connect_lock` first, then one field at a time; only the state query holds
// several, in the order symbol, connected, depth, ibkr_rows, company_info.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messages.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/stop_signal.hpp"
#include "runtime/task.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/config/args.hpp"
#include "varnel/metrics/metrics_tracker.hpp"

namespace varnel_gui {

struct AppState {
  // `io` is the runtime's executor, on which every task of the backend runs.
  AppState(boost::asio::any_io_executor io, varnel::config::Args command_line);

  const boost::asio::any_io_executor io;

  runtime::Guarded<varnel::book::Ordelle> book;
  runtime::Guarded<varnel::metrics::MetricsTracker> metrics;
  runtime::Guarded<bool> connected;
  runtime::Guarded<std::optional<std::string>>
      symbol;  // latest attempt, upper-cased; never cleared
  runtime::Guarded<std::optional<CompanyInfoPayload>> company_info;
  runtime::Guarded<std::int32_t> ibkr_rows;  // market-depth rows in effect
  runtime::Guarded<std::uint64_t> depth;     // aggregated levels per side sent to the page
  runtime::Guarded<std::optional<runtime::StopSender>> shutdown_tx;
  runtime::Guarded<std::optional<runtime::TaskHandle>> depth_task;
  runtime::Guarded<std::optional<runtime::TaskHandle>> trades_task;
  runtime::AsyncMutex connect_lock;
  // Set after a new display depth is stored; the depth pump swaps it off and redraws.
  std::atomic<bool> depth_changed{false};
  // Set once the program is closing: a connection start that has not begun yet is refused.
  std::atomic<bool> closing{false};
  const varnel::config::Args args;
};

std::shared_ptr<AppState> make_app_state(boost::asio::any_io_executor io,
                                         varnel::config::Args args);

}  // namespace varnel_gui
