#pragma once
// A supervisor and a recording window against a varnel-sim child process, with the page's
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

#include "commands.hpp"
#include "gui_log.hpp"
#include "recording_port.hpp"
#include "runtime/runtime.hpp"
#include "sim_process.hpp"
#include "supervisor.hpp"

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
    make(args);
  }
  // A supervisor whose broker port has nothing listening.
  void start_unreachable() {
    varnel::config::Args args;
    args.port = varnel::test_support::unused_port();
    make(args);
  }
  void make(const varnel::config::Args& args) {
    supervisor_ = std::make_shared<Supervisor>(rt_.executor(), args, port_, session_);
    supervisor_->start();
  }

  ~BackendFixture() override {
    if (supervisor_) {
      close();
      supervisor_->finish();
    }
  }

  // As the program's end does: the connection stops and later starts are refused.
  void close() {
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    supervisor_->close([closed] { closed->set_value(); });
    done.wait_for(10s);
  }

  // Starts a page call and returns its future answer.
  std::future<Answer> call_async(const std::string& name, CommandArgs args = {}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Reply reply(name, [promise](bool ok, std::string text) {
      promise->set_value({ok, std::move(text)});
    });
    if (!route_command(name, args, std::move(reply), *supervisor_)) {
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
  std::future<Answer> connect_async(const std::string& symbol) {
    CommandArgs args;
    args.set("symbol", symbol);
    return call_async("connect", std::move(args));
  }
  Answer set_depth(std::uint64_t depth) {
    CommandArgs args;
    args.set("depth", depth);
    return call("set_depth", std::move(args));
  }
  nlohmann::json state_json() { return nlohmann::json::parse(call("get_state").text); }

  // What the supervisor holds now, read on its strand.
  Inspection inspect() {
    auto seen = std::make_shared<std::promise<Inspection>>();
    auto future = seen->get_future();
    supervisor_->inspect([seen](const Inspection& i) { seen->set_value(i); });
    if (future.wait_for(30s) != std::future_status::ready)
      throw std::runtime_error("inspect timed out");
    return future.get();
  }
  // A copy of the book as it is now.
  varnel::book::Ordelle book() { return *inspect().book; }

  // Health states in the order the page heard them.
  std::vector<std::string> health_states() const {
    std::vector<std::string> out;
    for (const auto& j : port_->payloads(kFeedHealthEvent))
      out.push_back(nlohmann::json::parse(j)["state"].get<std::string>());
    return out;
  }
  // Waits until the page heard the health `state` (with `reason` when given) `n` times.
  bool wait_for_health(const std::string& state, std::chrono::milliseconds timeout = 20s,
                       const std::string& reason = {}, std::size_t n = 1) const {
    return port_->wait_for(
        [&](const std::vector<Event>& all) {
          std::size_t seen = 0;
          for (const auto& e : all) {
            if (e.name != kFeedHealthEvent) continue;
            const auto j = nlohmann::json::parse(e.json);
            if (j["state"] == state && (reason.empty() || j["reason"] == reason)) ++seen;
          }
          return seen >= n;
        },
        timeout);
  }

  GuiLog log_;
  runtime::Runtime rt_{2};
  std::optional<varnel::test_support::SimProcess> sim_;
  varnel::feed::SessionOptions session_;
  std::shared_ptr<Supervisor> supervisor_;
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
