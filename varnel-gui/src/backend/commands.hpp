#pragma once
// The six commands the page may call, and the handler that hands a call to the supervisor.

#include <memory>
#include <string_view>

#include "shell_port.hpp"
#include "supervisor.hpp"

namespace varnel_gui {

// Names and argument types, which the shell checks before a command runs.
CommandTable command_table();

// Hands the named command to the supervisor, which answers `reply`, and returns true; returns
// false, doing nothing, for any other name. Never blocks.
bool route_command(std::string_view name, const CommandArgs& args, Reply reply,
                   Supervisor& supervisor);

}  // namespace varnel_gui
