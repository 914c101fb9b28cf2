#include "commands.hpp"

namespace varnel_gui {

namespace {

void answer(const Reply& reply, const ErrorText& error) {
  error ? reply.reject(*error) : reply.resolve_null();
}

}  // namespace

const std::vector<PageCommand>& page_commands() {
  // The steps are lambdas of a friend of the supervisor: they run on its strand and take its
  // state as its own code does. The arguments were checked against the table.
  static const std::vector<PageCommand> table{
      {"connect",
       {{"symbol", ArgType::String}},
       [](Supervisor& self, const CommandArgs& args, const Reply& reply) {
         self.connect(args.string("symbol"), reply, false);
       }},
      {"disconnect",
       {},
       [](Supervisor& self, const CommandArgs&, const Reply& reply) { self.disconnect(reply); }},
      {"set_depth",
       {{"depth", ArgType::NonNegativeInteger}},
       [](Supervisor& self, const CommandArgs& args, const Reply& reply) {
         self.set_depth(args.non_negative_integer("depth"), reply);
       }},
      {"set_always_on_top",
       {{"enabled", ArgType::Boolean}},
       [](Supervisor& self, const CommandArgs& args, const Reply& reply) {
         // Answered from the GTK thread once done: no thread of the runtime waits for it.
         self.port_->set_always_on_top(args.boolean("enabled"),
                                       [reply](ErrorText e) { answer(reply, e); });
       }},
      {"get_state",
       {},
       [](Supervisor& self, const CommandArgs&, const Reply& reply) {
         reply.resolve(to_json(self.state()).str());
         // A page asks when it (re)loads: what it missed before it listened follows the reply.
         if (self.pump_ && self.pump_->running()) self.pump_->resend();
       }},
      {"close_window",
       {},
       [](Supervisor& self, const CommandArgs&, const Reply& reply) {
         self.port_->close_window([reply](ErrorText e) { answer(reply, e); });
       }},
  };
  return table;
}

bool route_command(std::string_view name, const CommandArgs& args, Reply reply,
                   Supervisor& supervisor) {
  for (const PageCommand& command : page_commands()) {
    if (command.name == name) {
      supervisor.call(command.step, args, std::move(reply));
      return true;
    }
  }
  return false;
}

}  // namespace varnel_gui
