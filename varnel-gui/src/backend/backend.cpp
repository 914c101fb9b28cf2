#include "backend.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "lifecycle.hpp"
#include "log.hpp"

namespace varnel_gui {

namespace asio = boost::asio;

namespace {

// Two workers: the broker client's reader and the pumps can run side by side.
constexpr std::size_t kWorkerThreads = 2;
constexpr auto kShutdownWait = std::chrono::seconds(3);

}  // namespace

Backend::Backend(varnel::config::Args args, bool test_emit)
    : runtime_(kWorkerThreads),
      state_(make_app_state(runtime_.executor(), std::move(args))),
      test_emit_(test_emit) {}

Backend::~Backend() {
  shutdown();
}

CommandTable Backend::commands() const {
  CommandTable table = command_table();
  // Test-only: emits "test-event" `count` times with {"seq": i, "text": text}, then replies null.
  if (test_emit_) {
    table.push_back(
        {"test_emit", {{"text", ArgType::String}, {"count", ArgType::NonNegativeInteger}}});
  }
  return table;
}

InvokeHandler Backend::invoke_handler() {
  return [this](std::string_view command, CommandArgs args, Reply reply) {
    if (test_emit_ && command == "test_emit") {
      const auto count = args.non_negative_integer("count");
      for (std::uint64_t i = 0; i < count; ++i) {
        nlohmann::ordered_json payload;
        payload["seq"] = i;
        payload["text"] = args.string("text");
        port_->emit("test-event",
                    payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      }
      reply.resolve_null();
      return true;
    }
    return route_command(command, args, std::move(reply), port_, state_);
  };
}

std::function<void(std::shared_ptr<ShellPort>)> Backend::setup_hook() {
  return [this](std::shared_ptr<ShellPort> port) {
    port_ = std::move(port);
    auto_connect(port_, state_);
  };
}

void Backend::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // Ends the pumps, so the stream tasks cancel their subscriptions and release the broker
  // connection, before the runtime stops.
  auto done = asio::co_spawn(runtime_.executor(), shut_down(state_), asio::use_future);
  if (done.wait_for(kShutdownWait) != std::future_status::ready) {
    gui_log()->warn("The connection did not stop within {} s; leaving anyway",
                    std::chrono::seconds(kShutdownWait).count());
  }
  // The stream tasks now cancel their subscriptions and close the broker connection.
  runtime_.stop(kShutdownWait);
}

}  // namespace varnel_gui
