#pragma once
// The desktop program's backend as the window shell sees it: the command table, the invoke
// handler and the setup hook, over one shared application state and the asynchronous runtime
// its tasks run on.

#include <functional>
#include <memory>

#include "app_state.hpp"
#include "runtime/runtime.hpp"
#include "shell_port.hpp"
#include "varnel/config/args.hpp"

namespace varnel_gui {

class Backend {
 public:
  // `test_emit` adds the test-only command "test_emit" (see commands()).
  explicit Backend(varnel::config::Args args, bool test_emit = false);
  // Stops the running connection, then the runtime.
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  CommandTable commands() const;
  // Never blocks: every command runs as a task of its own.
  InvokeHandler invoke_handler();
  // Keeps the port for the commands and starts the auto-connect.
  std::function<void(std::shared_ptr<ShellPort>)> setup_hook();

  // Stops the running connection (waiting at most a few seconds) and the runtime. Idempotent.
  void shutdown();

  const std::shared_ptr<AppState>& state() const noexcept { return state_; }

 private:
  runtime::Runtime runtime_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<ShellPort> port_;  // set by the setup hook, before the first command
  bool test_emit_;
  bool stopped_ = false;
};

}  // namespace varnel_gui
