#pragma once
// A backend state and a recording window against a varnel-sim child process, with the page's
// commands called through the real router.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_state.hpp"
#include "commands.hpp"
#include "gui_log.hpp"
#include "lifecycle.hpp"
#include "recording_port.hpp"
#include "runtime/runtime.hpp"
#include "sim_process.hpp"

namespace varnel_gui::test {

using namespace std::chrono_literals;

// How a page call ended.
struct Answer {
  bool ok = false;
  std::string text;  // the reply's JSON, or the error text
};

class BackendFixture : public testing::Test {
 protected:
  // Starts a simulator with `sim_args`; `rows` and `depth` are the command line's.
  void start(std::vector<std::string> sim_args = {}, std::int32_t rows = 10,
             std::uint64_t depth = 7) {
    sim_.emplace(std::move(sim_args));
    varnel::config::Args args;
    args.port = sim_->port();
    args.ibkr_rows = rows;
    args.depth = depth;
    state_ = make_app_state(rt_.executor(), args);
  }
  // A state whose broker port has nothing listening.
  void start_unreachable() {
    varnel::config::Args args;
    args.port = varnel::test_support::unused_port();
    state_ = make_app_state(rt_.executor(), args);
  }

  ~BackendFixture() override {
    if (state_) {
      auto done =
          boost::asio::co_spawn(rt_.executor(), stop_connection(state_), boost::asio::use_future);
      done.wait_for(10s);
    }
  }

  // Starts a page call and returns its future answer.
  std::future<Answer> call_async(const std::string& name, CommandArgs args = {}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Reply reply(name, [promise](bool ok, std::string text) {
      promise->set_value({ok, std::move(text)});
    });
    if (!route_command(name, args, std::move(reply), port_, state_)) {
      // The reply's last copy is gone: the call was answered "ended without a reply".
    }
    return future;
  }
  Answer call(const std::string& name, CommandArgs args = {}) {
    auto future = call_async(name, std::move(args));
    if (future.wait_for(30s) != std::future_status::ready)
      throw std::runtime_error(name + " timed out");
    return future.get();
  }
  Answer connect(const std::string& symbol) {
    CommandArgs args;
    args.set("symbol", symbol);
    return call("connect", std::move(args));
  }
  Answer set_depth(std::uint64_t depth) {
    CommandArgs args;
    args.set("depth", depth);
    return call("set_depth", std::move(args));
  }
  nlohmann::json state_json() { return nlohmann::json::parse(call("get_state").text); }

  template <class T>
  T read(runtime::Guarded<T>& field) {
    return boost::asio::co_spawn(rt_.executor(), field.get(), boost::asio::use_future).get();
  }
  // A copy of the book as it is now.
  varnel::book::Ordelle book() {
    auto copy = [](std::shared_ptr<AppState> state) -> boost::asio::awaitable<std::optional<varnel::book::Ordelle>> {
      auto held = co_await state->book.lock();
      co_return *held;
    };
    return *boost::asio::co_spawn(rt_.executor(), copy(state_), boost::asio::use_future).get();
  }
  // Whether an optional field holds something now.
  template <class T>
  bool filled(runtime::Guarded<std::optional<T>>& field) {
    auto check = [](runtime::Guarded<std::optional<T>>& f) -> boost::asio::awaitable<bool> {
      auto held = co_await f.lock();
      co_return held->has_value();
    };
    return boost::asio::co_spawn(rt_.executor(), check(field), boost::asio::use_future).get();
  }

  GuiLog log_;
  runtime::Runtime rt_{2};
  std::optional<varnel::test_support::SimProcess> sim_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<RecordingPort> port_ = std::make_shared<RecordingPort>();
};

// Polls `condition` until it holds or `timeout` passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace varnel_gui::test
