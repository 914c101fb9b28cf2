// The real program: started without a display it fails clearly; under Xvfb its window opens
// at 1100 x 600 titled "Ordelle", the page loads under its security policy, calls and events
// cross the bridge, and "close_window" ends the process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "gui_harness.hpp"
#include "sim_process.hpp"
#include "x_window.hpp"

namespace varnel_gui::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Beside the harness's start and exit limits.
constexpr auto kPageLimit = 30s;

std::map<std::string, std::string> window_env() {
  return varnel_gui::testing::program_env(std::string(VARNEL_GUI_TEST_DIR) + "/lsan.supp");
}

int exit_code(const ChildProcess& app, std::optional<int> status) {
  EXPECT_TRUE(status) << "the program did not end in time" << diagnostics(app);
  if (!status) return -1;
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << diagnostics(app);
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(Startup, WithoutADisplayEndsWithAClearMessageAndFailure) {
  auto env = window_env();
  ChildProcess app({VARNEL_GUI_BINARY}, env, {"DISPLAY", "WAYLAND_DISPLAY"});
  const int code = exit_code(app, app.wait_for_exit(Clock::now() + kStartLimit));
  EXPECT_EQ(code, 1) << diagnostics(app);
  EXPECT_THAT(app.out(), HasSubstr(" INFO varnel_gui: Starting Varnel GUI (varnel-shell on "
                                   "WebKitGTK "));
  EXPECT_THAT(app.err(), HasSubstr("Running the application failed: GTK cannot open a display: "
                                   "neither DISPLAY nor WAYLAND_DISPLAY is set"));
}

TEST(Startup, ColoursTheLogUnlessNoColorHoldsText) {
  const struct {
    const char* no_color;
    bool coloured;
  } cases[] = {{"", true}, {"1", false}};
  for (const auto& c : cases) {
    auto env = window_env();
    env["NO_COLOR"] = c.no_color;
    ChildProcess app({VARNEL_GUI_BINARY}, env, {"DISPLAY", "WAYLAND_DISPLAY"});
    exit_code(app, app.wait_for_exit(Clock::now() + kStartLimit));
    EXPECT_THAT(app.out(), HasSubstr("Starting Varnel GUI")) << diagnostics(app);
    EXPECT_EQ(app.out().find("\x1b[") != std::string::npos, c.coloured)
        << "NO_COLOR=\"" << c.no_color << "\"" << diagnostics(app);
  }
}

#ifdef VARNEL_GUI_TEST_HOOKS

TEST(Window, OpensThePageCarriesCallsAndEventsAndClosesOnCommand) {
  Xvfb xvfb(VARNEL_XVFB, kStartLimit);
  TempDir dir;
  const std::string fifo = dir.path() + "/check.js";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);

  auto env = window_env();
  env["DISPLAY"] = xvfb.display();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  env["VARNEL_TEST_SCRIPT"] = fifo;
  env["VARNEL_TEST_EMIT"] = "1";
  const std::string broker_port = std::to_string(varnel::test_support::unused_port());
  ChildProcess app({VARNEL_GUI_BINARY, "--port", broker_port}, env, {"WAYLAND_DISPLAY"});

  const auto shown = app.wait_for_line("Window 'main' shown", Clock::now() + kStartLimit);
  ASSERT_TRUE(shown) << diagnostics(app);
  EXPECT_THAT(*shown, HasSubstr("Window 'main' shown at 1100x600, title \"Ordelle\""));

  // Seen from outside, as a window manager sees it; the page waits for the FIFO meanwhile.
  const auto window = find_window(xvfb.display(), "Ordelle", Clock::now() + kPageLimit);
  ASSERT_TRUE(window) << "no viewable window named Ordelle" << diagnostics(app);
  EXPECT_EQ(window->width, 1100);
  EXPECT_EQ(window->height, 600);
  EXPECT_EQ(window->min_width, 700);
  EXPECT_EQ(window->min_height, 300);

  ASSERT_TRUE(write_fifo(fifo, read_text(std::string(VARNEL_GUI_TEST_DIR) + "/window_check.js"),
                         Clock::now() + kPageLimit))
      << "the page did not load in time" << diagnostics(app);
  const std::string prefix = "Test script result: ";
  const auto line = app.wait_for_line(prefix, Clock::now() + kPageLimit);
  ASSERT_TRUE(line) << diagnostics(app);
  const json seen = json::parse(line->substr(line->find(prefix) + prefix.size()));

  EXPECT_EQ(exit_code(app, app.wait_for_exit(Clock::now() + kExitLimit)), 0)
      << "close_window must end the process cleanly" << diagnostics(app);
  EXPECT_THAT(app.out(), Not(HasSubstr("ERROR "))) << diagnostics(app);

  EXPECT_EQ(seen["inner_size"], json::parse("[1100,600]"));
  EXPECT_EQ(seen["document_title"], "Ordelle");
  EXPECT_EQ(seen["depth_label"], "7") << "main.js did not run or could not read the state";

  EXPECT_EQ(seen["bridge_keys"], json::parse(R"(["invoke","listen"])"));
  EXPECT_EQ(seen["bridge_frozen"], true);
  EXPECT_EQ(seen["bridge_kept"], true);

  EXPECT_EQ(seen["inline_ran"], false) << "an inline script ran despite the policy";
  EXPECT_EQ(seen["eval_ran"], false);
  EXPECT_FALSE(seen["violations"].empty()) << "the refusals were not the policy's";
  EXPECT_EQ(seen["csp_header"], "default-src 'self'; style-src 'self' 'unsafe-inline';");

  // The reply keeps the backend's key order: it travels as JSON text.
  EXPECT_EQ(seen["state_text"],
            R"({"symbol":null,"connected":false,"depth":7,"ibkr_rows":10,"company_info":null})");

  const auto rejected = [](const std::string& message) {
    return json{{"error_is_error", true}, {"message", message}};
  };
  const json null_reply = json{{"resolved", nullptr}};
  const json expected_calls = json::array({
      rejected("Unknown command: no_such_command"),
      rejected("Invalid argument 'depth' for command 'set_depth': expected a non-negative "
               "integer, got \"12\""),
      rejected("Invalid argument 'depth' for command 'set_depth': expected a non-negative "
               "integer, got -1"),
      rejected("Invalid argument 'depth' for command 'set_depth': expected a non-negative "
               "integer, got 2.5"),
      rejected("Missing argument 'depth' for command 'set_depth'"),
      rejected("Invalid argument 'enabled' for command 'set_always_on_top': expected a "
               "boolean, got 1"),
      rejected("IBKR connect failed: Could not connect to TWS at 127.0.0.1:" + broker_port +
               ": Connection refused"),
      null_reply,
      null_reply,
      null_reply,
  });
  ASSERT_EQ(seen["calls"].size(), expected_calls.size());
  for (std::size_t i = 0; i < expected_calls.size(); ++i) {
    EXPECT_EQ(seen["calls"][i], expected_calls[i]) << "call " << i;
  }

  EXPECT_EQ(seen["events_wait"], "arrived");
  EXPECT_EQ(seen["events_before_reply"], 3) << "events emitted before a reply come before it";
  ASSERT_EQ(seen["events"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const json& event = seen["events"][static_cast<std::size_t>(i)];
    EXPECT_EQ(event["event"], "test-event");
    EXPECT_EQ(event["seq"], i);
    EXPECT_EQ(event["keys"], json::parse(R"(["seq","text"])"));
    EXPECT_EQ(event["text_intact"], true);
  }
  EXPECT_EQ(seen["removed_listener_calls"], 0);
}

#endif  // VARNEL_GUI_TEST_HOOKS

}  // namespace
}  // namespace varnel_gui::testing
