#pragma once
// The commands the page may call, each declared once: its name, its arguments with their JSON
// types (which the shell checks before anything runs) and its step on the supervisor. The
// shell's command table, the routing of a call and the supervisor's dispatch all come from
// this one table.

#include <string>
#include <string_view>
#include <vector>

#include "shell_port.hpp"
#include "supervisor.hpp"

namespace varnel_gui {

struct PageCommand {
  std::string name;
  std::vector<ArgSignature> args;
  // Runs on the supervisor's strand (Supervisor::call), in the order the calls came.
  Supervisor::Step step;
};

const std::vector<PageCommand>& page_commands();

// Hands the named command to the supervisor, which answers `reply`, and returns true; returns
// false, doing nothing, for a name the table does not hold. Never blocks.
bool route_command(std::string_view name, const CommandArgs& args, Reply reply,
                   Supervisor& supervisor);

}  // namespace varnel_gui
