#include "commands.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "lifecycle.hpp"
#include "symbol.hpp"

namespace varnel_gui {

namespace asio = boost::asio;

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

asio::awaitable<ErrorText> connect_command(std::shared_ptr<ShellPort> port,
                                           std::shared_ptr<AppState> state, std::string typed) {
  std::string symbol = normalise_symbol(typed);
  if (symbol.empty()) co_return "Symbol cannot be empty";
  co_return co_await start_connection(std::move(port), std::move(state), std::move(symbol));
}

asio::awaitable<void> disconnect_command(std::shared_ptr<ShellPort> port,
                                         std::shared_ptr<AppState> state) {
  co_await stop_connection(state);
  auto symbol = co_await state->symbol.get();
  const auto rows = co_await state->ibkr_rows.get();
  port->emit(kConnectionStatusEvent,
             to_json(ConnectionStatusPayload{false, std::move(symbol), rows}));
  port->set_title("Ordelle");
}

asio::awaitable<ErrorText> set_depth_command(std::shared_ptr<ShellPort> port,
                                             std::shared_ptr<AppState> state, std::uint64_t depth) {
  if (depth == 0) depth = 1;
  {
    auto held = co_await state->depth.lock();
    *held = depth;
  }
  state->depth_changed.store(true);
  const auto depth_rows = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth));
  if (co_await state->ibkr_rows.get() >= depth_rows) co_return std::nullopt;
  {
    // Five spare rows above what is shown. Wraps like the broker's 32-bit field would.
    auto rows = co_await state->ibkr_rows.lock();
    *rows = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth_rows) + 5u);
  }
  auto symbol = co_await state->symbol.get();
  if (!symbol) co_return std::nullopt;
  co_return co_await start_connection(std::move(port), std::move(state), std::move(*symbol));
}

ErrorText set_always_on_top_command(ShellPort& port, bool enabled) {
  return port.set_always_on_top(enabled);
}

asio::awaitable<StatePayload> get_state_command(std::shared_ptr<AppState> state) {
  // The only place that holds several field locks at once, always in this order.
  const auto symbol = co_await state->symbol.lock();
  const auto connected = co_await state->connected.lock();
  const auto depth = co_await state->depth.lock();
  const auto rows = co_await state->ibkr_rows.lock();
  const auto company = co_await state->company_info.lock();
  co_return StatePayload{*symbol, *connected, *depth, *rows, *company};
}

ErrorText close_window_command(ShellPort& port) {
  return port.close_window();
}

namespace {

void answer(const Reply& reply, const ErrorText& error) {
  error ? reply.reject(*error) : reply.resolve_null();
}

// One page call, from start to reply. Any failure of the body itself becomes the call's error
// text, so the page's promise always settles.
asio::awaitable<void> run_command(std::string name, CommandArgs args, Reply reply,
                                  std::shared_ptr<ShellPort> port,
                                  std::shared_ptr<AppState> state) {
  std::string failure;
  try {
    if (name == "connect") {
      answer(reply, co_await connect_command(port, state, args.string("symbol")));
    } else if (name == "disconnect") {
      co_await disconnect_command(port, state);
      reply.resolve_null();
    } else if (name == "set_depth") {
      answer(reply, co_await set_depth_command(port, state, args.non_negative_integer("depth")));
    } else if (name == "set_always_on_top") {
      answer(reply, set_always_on_top_command(*port, args.boolean("enabled")));
    } else if (name == "get_state") {
      reply.resolve(to_json(co_await get_state_command(state)));
    } else if (name == "close_window") {
      answer(reply, close_window_command(*port));
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) reply.reject("Command '" + name + "' failed: " + failure);
}

}  // namespace

bool route_command(std::string_view name, const CommandArgs& args, Reply reply,
                   std::shared_ptr<ShellPort> port, std::shared_ptr<AppState> state) {
  static constexpr std::string_view kNames[] = {"connect",           "disconnect", "set_depth",
                                                "set_always_on_top", "get_state",  "close_window"};
  bool known = false;
  for (const auto candidate : kNames) known = known || candidate == name;
  if (!known) return false;
  const auto io = state->io;
  (void)runtime::spawn_task(
      io, std::string(name),
      run_command(std::string(name), args, std::move(reply), std::move(port), std::move(state)));
  return true;
}

}  // namespace varnel_gui
