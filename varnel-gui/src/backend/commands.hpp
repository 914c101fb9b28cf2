#pragma once
// The six commands the page may call, and the handler that routes a call to them.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "app_state.hpp"
#include "messages.hpp"
#include "shell_port.hpp"

namespace varnel_gui {

// Names and argument types, which the shell checks before a command runs.
CommandTable command_table();

boost::asio::awaitable<ErrorText> connect_command(std::shared_ptr<ShellPort> port,
                                                  std::shared_ptr<AppState> state,
                                                  std::string typed);
boost::asio::awaitable<void> disconnect_command(std::shared_ptr<ShellPort> port,
                                                std::shared_ptr<AppState> state);
boost::asio::awaitable<ErrorText> set_depth_command(std::shared_ptr<ShellPort> port,
                                                    std::shared_ptr<AppState> state,
                                                    std::uint64_t depth);
ErrorText set_always_on_top_command(ShellPort& port, bool enabled);
boost::asio::awaitable<StatePayload> get_state_command(std::shared_ptr<AppState> state);
ErrorText close_window_command(ShellPort& port);

// Starts the named command as a task of its own that answers `reply`, and returns true; returns
// false, doing nothing, for any other name.
bool route_command(std::string_view name, const CommandArgs& args, Reply reply,
                   std::shared_ptr<ShellPort> port, std::shared_ptr<AppState> state);

}  // namespace varnel_gui
