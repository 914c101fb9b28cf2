#pragma once
// Reading one call from the page: the bridge's message text is checked against the command
// table before any command runs. Every failure is the text the page's promise rejects with.

#include <string>
#include <string_view>
#include <variant>

#include "shell_port.hpp"

namespace varnel_gui::shell {

struct PageCall {
  const Command* command;  // points into the table passed to parse_call
  CommandArgs args;
};

// `message` is the bridge script's JSON text {"command": name, "args": object or null}.
// Returns the call, or the error text: "Unknown command: <name>", "Missing argument ...",
// "Invalid argument ..." and so on. Keys a command does not declare are ignored.
std::variant<PageCall, std::string> parse_call(std::string_view message, const CommandTable& table);

// Whether `json_text` is exactly one valid JSON value (UTF-8 checked).
bool is_json(std::string_view json_text);

}  // namespace varnel_gui::shell
