#pragma once
// PLACEHOLDER for the desktop backend (shared state, connection lifecycle, pumps, page
// commands), which replaces this file once the broker client exists. It answers the page's
// six commands without any broker: it never connects anywhere, and says so when asked to.

#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "application.hpp"
#include "shell_port.hpp"
#include "varnel/config/args.hpp"

namespace varnel_gui {

class StubBackend {
 public:
  // `test_emit` adds the test-only command "test_emit" (see stub_backend.cpp).
  StubBackend(varnel::config::Args args, bool test_emit);

  CommandTable commands() const;
  InvokeHandler invoke_handler();
  shell::SetupHook setup_hook();

 private:
  void run(std::string_view command, const CommandArgs& args, const Reply& reply);

  varnel::config::Args args_;
  bool test_emit_;
  std::shared_ptr<ShellPort> port_;  // set by the setup hook, before any command
  // Commands answer from another thread, as the real backend's tasks will.
  boost::asio::thread_pool pool_{1};
};

}  // namespace varnel_gui
