#include "backend.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <future>

#include "commands.hpp"
#include "log.hpp"
#include "varnel/json/text_writer.hpp"

namespace varnel_gui {

namespace {

// Two workers: the feed session's socket and the supervisor with its pump can run side by side.
constexpr std::size_t kWorkerThreads = 2;
constexpr auto kShutdownWait = std::chrono::seconds(3);

}  // namespace

Backend::Backend(varnel::config::Args args, bool test_emit)
    : runtime_(kWorkerThreads), args_(std::move(args)), test_emit_(test_emit) {}

Backend::~Backend() {
  shutdown();
}

CommandTable Backend::commands() const {
  CommandTable table;
  for (const PageCommand& command : page_commands()) {
    table.push_back(
        {command.name, command.args,
         [this, name = command.name, step = command.step](CommandArgs args, Reply reply) {
           // The setup hook, which makes the supervisor, runs before the page loads.
           if (!supervisor_) {
             reply.reject("Unknown command: " + name);
             return;
           }
           supervisor_->call(step, std::move(args), std::move(reply));
         }});
  }
  // Test-only: emits "test-event" `count` times with {"seq": i, "text": text}, then replies null.
  if (test_emit_) {
    table.push_back({"test_emit",
                     {{"text", ArgType::String}, {"count", ArgType::NonNegativeInteger}},
                     [this](CommandArgs args, Reply reply) {
                       const auto count = args.non_negative_integer("count");
                       for (std::uint64_t i = 0; i < count; ++i) {
                         varnel::json::TextWriter payload;
                         payload.begin_object().key("seq").integer(i).key("text").string(
                             args.string("text"));
                         payload.end_object();
                         port_->emit("test-event", std::move(payload).finish());
                       }
                       reply.resolve_null();
                     }});
  }
  return table;
}

std::function<void(std::shared_ptr<ShellPort>)> Backend::setup_hook() {
  return [this](std::shared_ptr<ShellPort> port) {
    port_ = std::move(port);
    supervisor_ = std::make_shared<Supervisor>(runtime_.executor(), args_, port_);
    supervisor_->start();
    // From the command line, without waiting for the user; nothing when absent. Nobody waits for
    // the reply: the page learns the outcome from the events, the log of a symbol refused.
    if (args_.symbol) supervisor_->auto_connect(*args_.symbol);
  };
}

void Backend::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  if (supervisor_) {
    // The pump lets go of the feed session, which cancels its subscriptions and closes the broker
    // connection while the runtime still runs.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    supervisor_->close([closed] { closed->set_value(); });
    if (done.wait_for(kShutdownWait) != std::future_status::ready) {
      gui_log()->warn("The connection did not stop within {} s; leaving anyway",
                      std::chrono::seconds(kShutdownWait).count());
    }
    supervisor_->finish();
  }
  runtime_.stop(kShutdownWait);
}

}  // namespace varnel_gui
