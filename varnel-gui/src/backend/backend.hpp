#pragma once
// The desktop program's backend as the window shell sees it: the command table and the setup
// hook, over the supervisor that owns the application's state and the asynchronous runtime it
// runs on.

#include <functional>
#include <memory>

#include "runtime/runtime.hpp"
#include "shell_port.hpp"
#include "supervisor.hpp"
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

  // The page's commands (commands.hpp), each handing its calls to the supervisor: never blocks.
  CommandTable commands() const;
  // Starts the supervisor with the window's port and the auto-connect.
  std::function<void(std::shared_ptr<ShellPort>)> setup_hook();

  // Stops the running connection (waiting at most a few seconds) and the runtime. Idempotent.
  void shutdown();

  // Null before the setup hook ran.
  const std::shared_ptr<Supervisor>& supervisor() const noexcept { return supervisor_; }

 private:
  runtime::Runtime runtime_;
  varnel::config::Args args_;
  std::shared_ptr<ShellPort> port_;
  std::shared_ptr<Supervisor> supervisor_;  // set by the setup hook, before the first command
  bool test_emit_;
  bool stopped_ = false;
};

}  // namespace varnel_gui
