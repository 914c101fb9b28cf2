/*
 * Lists the page's commands with their argument types, and turns a call into a message posted to
 * the supervisor, with the reply travelling inside it. A new command needs both a row in the table
 * and a branch in the routing.
 */
#include "commands.hpp"

#include <exception>
#include <string>

namespace varnel_gui {

CommandTable command_table() {
  return {
      {"connect", {{"symbol", ArgType::String}}},
      {"disconnect", {}},
      {"set_depth", {{"depth", ArgType::NonNegativeInteger}}},
      {"set_always_on_top", {{"enabled", ArgType::Boolean}}},
      {"get_state", {}},
      {"close_window", {}},
  };
}

bool route_command(std::string_view name, const CommandArgs& args, Reply reply,
                   Supervisor& supervisor) {
  // The arguments were checked against the table; a getter that throws means the table and
  // this routing disagree, which the call's error says.
  try {
    // Braced initialisers run left to right: a getter that throws does so before reply is moved
    // from, so the catch below can still reject it.
    if (name == "connect") {
      supervisor.post(command::Connect{args.string("symbol"), std::move(reply)});
    } else if (name == "disconnect") {
      supervisor.post(command::Disconnect{std::move(reply)});
    } else if (name == "set_depth") {
      supervisor.post(command::SetDepth{args.non_negative_integer("depth"), std::move(reply)});
    } else if (name == "set_always_on_top") {
      supervisor.post(command::SetAlwaysOnTop{args.boolean("enabled"), std::move(reply)});
    } else if (name == "get_state") {
      supervisor.post(command::GetState{std::move(reply)});
    } else if (name == "close_window") {
      supervisor.post(command::CloseWindow{std::move(reply)});
    } else {
      return false;
    }
  } catch (const std::exception& e) {
    reply.reject("Command '" + std::string(name) + "' failed: " + e.what());
  }
  // Also after a rejection: the name was known and the call has its answer.
  return true;
}

}  // namespace varnel_gui
