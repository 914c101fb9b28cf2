/*
 * Builds the shared backend state from the runtime's executor and the parsed command line, giving
 * each guarded field that executor.
 */
#include "app_state.hpp"

namespace varnel_gui {

// args is declared last, so the initialisers that read ibkr_rows and depth run before the options
// are moved into it.
AppState::AppState(boost::asio::any_io_executor io_executor, varnel::config::Args command_line)
    : io(io_executor),
      book(io_executor, std::string_view{}),
      metrics(io_executor),
      connected(io_executor, false),
      symbol(io_executor),
      company_info(io_executor),
      ibkr_rows(io_executor, command_line.ibkr_rows),
      depth(io_executor, command_line.depth),  // unchecked: 0 stays 0 until the first set_depth
      shutdown_tx(io_executor),
      depth_task(io_executor),
      trades_task(io_executor),
      connect_lock(io_executor),
      args(std::move(command_line)) {}

std::shared_ptr<AppState> make_app_state(boost::asio::any_io_executor io,
                                         varnel::config::Args args) {
  return std::make_shared<AppState>(std::move(io), std::move(args));
}

}  // namespace varnel_gui
