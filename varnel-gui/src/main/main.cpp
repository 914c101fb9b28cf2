// varnel-gui: start-up. Installs the logger, reads the command line, builds the window and
// runs it until it is closed.

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app_description.hpp"
#include "application.hpp"
#include "backend.hpp"
#include "glib_log.hpp"
#include "logging.hpp"
#include "varnel/config/args.hpp"
#include "varnel/ibkr/log_text.hpp"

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
                                       backend.invoke_handler(), backend.setup_hook());
    const int status = app.run();
    backend.shutdown();
    return status;
  } catch (const varnel_gui::shell::ShellError& e) {
    spdlog::error("Running the application failed: {}", e.what());
    std::fprintf(stderr, "varnel-gui: Running the application failed: %s\n", e.what());
    return EXIT_FAILURE;
  }
}
