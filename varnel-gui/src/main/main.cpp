// varnel-gui: start-up. Installs the logger, reads the command line, builds the window and
// runs it until it is closed, or until SIGINT, SIGTERM or SIGHUP closes it.

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app_description.hpp"
#include "application.hpp"
#include "backend.hpp"
#include "glib_log.hpp"
#include "logging.hpp"
#include "varnel/config/args.hpp"
#include "varnel/logging/log_text.hpp"

namespace {

// Test-only, and read only in builds with VARNEL_GUI_TEST_HOOKS: VARNEL_TEST_EMIT=1 adds the
// command "test_emit", with which the window test makes the backend emit events. (The
// shell's own hook, VARNEL_TEST_SCRIPT, is described in shell/test_script.hpp.)
bool test_emit_enabled() {
#ifdef VARNEL_GUI_TEST_HOOKS
  const char* value = std::getenv("VARNEL_TEST_EMIT");
  return value != nullptr && std::string_view(value) == "1";
#else
  return false;
#endif
}

constexpr int kClosingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's write end, for the handler; -1 while no handler is installed.
std::atomic<int> signal_pipe{-1};

extern "C" void on_closing_signal(int signo) {
  // All a handler may do: hand the number on. A full pipe drops it; a close is asked already.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe.load(), &byte, 1);
  errno = saved;
}

std::string_view signal_name(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

// While it lives, SIGINT, SIGTERM and SIGHUP close the window as its close button does, so the
// program ends by the one way a close takes (the backend stops, the recording is finished). The
// window is closed from a thread of its own: a handler can do nothing but write to a pipe, and
// the port hands the close to the GTK thread. Signals before it and after it end the program as
// by default.
class CloseOnSignals {
 public:
  explicit CloseOnSignals(std::shared_ptr<varnel_gui::ShellPort> port) : port_(std::move(port)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      spdlog::warn("SIGINT, SIGTERM and SIGHUP will not close the window: no pipe ({})",
                   std::strerror(errno));
      return;
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    ::fcntl(write_fd_, F_SETFL, O_NONBLOCK);  // a handler never waits
    signal_pipe.store(write_fd_);
    watcher_ = std::thread([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = &on_closing_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : kClosingSignals) ::sigaction(signo, &action, nullptr);
  }

  ~CloseOnSignals() {
    if (!watcher_.joinable()) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signo : kClosingSignals) ::sigaction(signo, &action, nullptr);
    signal_pipe.store(-1);
    const unsigned char end = 0;
    [[maybe_unused]] const ssize_t written = ::write(write_fd_, &end, 1);
    watcher_.join();
    ::close(read_fd_);
    ::close(write_fd_);
  }

  CloseOnSignals(const CloseOnSignals&) = delete;
  CloseOnSignals& operator=(const CloseOnSignals&) = delete;

 private:
  void watch() {
    for (;;) {
      unsigned char signo = 0;
      const ssize_t n = ::read(read_fd_, &signo, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || signo == 0) return;  // 0: the end, from the destructor
      spdlog::info("{} received: closing the window", signal_name(signo));
      // A second signal while the window closes finds it gone: nothing more happens.
      port_->close_window([](const varnel_gui::ErrorText&) {});
    }
  }

  const std::shared_ptr<varnel_gui::ShellPort> port_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread watcher_;
};

}  // namespace

int main(int argc, char** argv) {
  // Read first (it prints nothing): a recording on standard output moves the log aside.
  const auto parsed = varnel::config::parse_command_line(argc, argv);
  const bool recording_to_stdout = parsed.args.record == std::optional<std::string>("-");
  try {
    // TWS's texts, company names, market makers and the page's messages reach the log with
    // their control characters escaped, whichever logger writes them.
    varnel_gui::install_logger(varnel_gui::colour_wanted(std::getenv("NO_COLOR")),
                               recording_to_stdout ? varnel_gui::LogOutput::StandardError
                                                   : varnel_gui::LogOutput::StandardOutput,
                               &varnel::ibkr::escaping_sink);
    varnel_gui::shell::route_glib_log();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel-gui: %s\n", e.what());
    return EXIT_FAILURE;
  }
  spdlog::info("Starting Varnel GUI ({})", varnel_gui::shell::shell_name());
  if (parsed.problem) {
    spdlog::warn("Ignoring the command line ({}); starting with the defaults. Usage: {}",
                 *parsed.problem, parsed.usage);
  }
  const varnel::config::Args& args = parsed.args;

  // Declared before the application so that its worker ends after the window is gone.
  varnel_gui::Backend backend(args, test_emit_enabled());
  try {
    varnel_gui::shell::Application app(varnel_gui::app_description(), backend.commands(),
                                       backend.setup_hook());
    // Until the backend has shut down: a signal during the shutdown changes nothing.
    const CloseOnSignals signals(app.port());
    const int status = app.run();
    backend.shutdown();
    return status;
  } catch (const varnel_gui::shell::ShellError& e) {
    spdlog::error("Running the application failed: {}", e.what());
    std::fprintf(stderr, "varnel-gui: Running the application failed: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
