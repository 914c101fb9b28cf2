#pragma once
// Starting and stopping the one connection that serves a symbol: broker connection, depth and
// trade streams, and the two pumps that feed the book and the page.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "shell_port.hpp"

namespace varnel_gui {

// Stops whatever runs, resets the per-symbol state, connects, looks up the company, starts both
// streams and both pumps and tells the page. `symbol` is used as given (already normalised and
// not empty). Returns nullopt on success, else the error text ("IBKR connect failed: ...").
// Connection starts run one at a time.
boost::asio::awaitable<ErrorText> start_connection(std::shared_ptr<ShellPort> port,
                                                std::shared_ptr<AppState> state,
                                                std::string symbol);

// Raises the stop signal, cancels both pumps and waits until each has ended, and marks the state
// not connected. Book, metrics, symbol, company and row count stay. Never fails.
boost::asio::awaitable<void> stop_connection(std::shared_ptr<AppState> state);

// For the program's end: refuses every later connection start, waits for one in progress to
// finish (it would otherwise start pumps after the disconnect) and disconnects.
boost::asio::awaitable<void> shut_down(std::shared_ptr<AppState> state);

// From start-up: connects to the command line's symbol (normalised) without waiting for the
// user; nothing when it is absent or blank. A failure is logged as "Auto-connect failed: ...".
void auto_connect(std::shared_ptr<ShellPort> port, std::shared_ptr<AppState> state);

// The row count a connection asks for: the larger of the command line's and the display depth
// taken as a signed 32-bit number (its low 32 bits).
std::int32_t rows_to_request(std::int32_t option_rows, std::uint64_t depth) noexcept;

}  // namespace varnel_gui
