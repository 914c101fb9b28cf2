#include "stub_backend.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

namespace varnel_gui {
namespace {

using nlohmann::ordered_json;

constexpr const char* kNoBackend = "the broker backend is not part of this build yet";

}  // namespace

StubBackend::StubBackend(varnel::config::Args args, bool test_emit)
    : args_(std::move(args)), test_emit_(test_emit) {}

CommandTable StubBackend::commands() const {
  CommandTable table{
      {"connect", {{"symbol", ArgType::string}}},
      {"disconnect", {}},
      {"set_depth", {{"depth", ArgType::non_negative_integer}}},
      {"set_always_on_top", {{"enabled", ArgType::boolean}}},
      {"get_state", {}},
      {"close_window", {}},
  };
  // Test-only: emits "test-event" `count` times with {"seq": i, "text": text}, from a worker
  // thread, then replies null. Present only when VARNEL_TEST_EMIT=1 in a build with test hooks.
  if (test_emit_) {
    table.push_back(
        {"test_emit", {{"text", ArgType::string}, {"count", ArgType::non_negative_integer}}});
  }
  return table;
}

InvokeHandler StubBackend::invoke_handler() {
  return [this](std::string_view command, CommandArgs args, Reply reply) {
    boost::asio::post(pool_, [this, command = std::string(command), args = std::move(args),
                              reply = std::move(reply)] { run(command, args, reply); });
    return true;
  };
}

shell::SetupHook StubBackend::setup_hook() {
  return [this](std::shared_ptr<ShellPort> port) {
    port_ = std::move(port);
    if (args_.symbol) {
      spdlog::warn("Not connecting to {}: {}", *args_.symbol, kNoBackend);
    }
  };
}

void StubBackend::run(std::string_view command, const CommandArgs& args, const Reply& reply) {
  if (command == "connect") {
    reply.reject(std::string("Cannot connect: ") + kNoBackend);
  } else if (command == "disconnect") {
    reply.resolve_null();
  } else if (command == "set_depth") {
    reply.reject(std::string("Cannot change the depth: ") + kNoBackend);
  } else if (command == "set_always_on_top") {
    auto error = port_->set_always_on_top(args.boolean("enabled"));
    error ? reply.reject(*error) : reply.resolve_null();
  } else if (command == "get_state") {
    // A fixed state: never connected, the command line's depth and row count.
    ordered_json state;
    state["symbol"] = nullptr;
    state["connected"] = false;
    state["depth"] = args_.depth;
    state["ibkr_rows"] = args_.ibkr_rows;
    state["company_info"] = nullptr;
    reply.resolve(state.dump());
  } else if (command == "close_window") {
    auto error = port_->close_window();
    error ? reply.reject(*error) : reply.resolve_null();
  } else if (command == "test_emit") {
    const auto count = args.non_negative_integer("count");
    for (std::uint64_t i = 0; i < count; ++i) {
      ordered_json payload;
      payload["seq"] = i;
      payload["text"] = args.string("text");
      port_->emit("test-event",
                  payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    }
    reply.resolve_null();
  }
  // Any other name never gets here: the shell checks names against commands() first, and an
  // unanswered reply is rejected when dropped.
}

}  // namespace varnel_gui
