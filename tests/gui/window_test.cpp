// The real program: started without a display it fails clearly; a command line it cannot take
// is named in a warning; under Xvfb its window opens at 1100 x 600 titled "Ordelle", the page
// loads under its security policy, calls and events cross the bridge, "close_window" ends the
// process, and a crashed web process brings the page back once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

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

// Returned by value, so a test can add its display and hook variables to its own copy without
// changing what another test starts from.
std::map<std::string, std::string> window_env() {
  return varnel_gui::testing::program_env(std::string(VARNEL_GUI_TEST_DIR) + "/lsan.supp");
}

// Turns a wait status into the program's exit code and gives -1 both for a timeout and for death
// by signal. Either case has already added a failure here, so a caller that ignores the result
// still fails when the program hangs or crashes. A status of 256, for example, is a normal exit
// with code 1, while a status of 9 is signal 9 and gives -1.
int exit_code(const ChildProcess& app, std::optional<int> status) {
  EXPECT_TRUE(status) << "the program did not end in time" << diagnostics(app);
  if (!status) return -1;
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << diagnostics(app);
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The names in the last argument are removed from the child's environment. Without that, a desktop
// session around the test run would supply a display and the failure under test would not happen.
TEST(Startup, WithoutADisplayEndsWithAClearMessageAndFailure) {
  auto env = window_env();
  ChildProcess app({VARNEL_GUI_BINARY}, env, {"DISPLAY", "WAYLAND_DISPLAY"});
  const int code = exit_code(app, app.wait_for_exit(Clock::now() + kStartLimit));
  EXPECT_EQ(code, 1) << diagnostics(app);
  // The match stops before the WebKitGTK version, so the test holds for whichever version is
  // installed. The greeting is looked for on standard output and the failure on standard error.
  EXPECT_THAT(app.out(), HasSubstr(" INFO varnel_gui: Starting Varnel GUI (varnel-shell on "
                                   "WebKitGTK "));
  EXPECT_THAT(app.err(), HasSubstr("Running the application failed: GTK cannot open a display: "
                                   "neither DISPLAY nor WAYLAND_DISPLAY is set"));
}

// NO_COLOR set to empty text counts as not set, so the log keeps its colours; "1" turns them off.
// No display is needed because the greeting is logged before the program finds that it has none.
TEST(Startup, ColoursTheLogUnlessNoColorHoldsText) {
  const struct {
    const char* no_color;
    bool coloured;
  } cases[] = {{"", true}, {"1", false}};
  for (const auto& c : cases) {
    auto env = window_env();
    env["NO_COLOR"] = c.no_color;
    ChildProcess app({VARNEL_GUI_BINARY}, env, {"DISPLAY", "WAYLAND_DISPLAY"});
    // The code itself does not matter here. The call still waits for the end, so the output below
    // is complete, and it reports a hang or a death by signal.
    exit_code(app, app.wait_for_exit(Clock::now() + kStartLimit));
    // Guards the uncoloured case: empty output holds no escape sequence either, and would pass the
    // next check without this one.
    EXPECT_THAT(app.out(), HasSubstr("Starting Varnel GUI")) << diagnostics(app);
    // ESC followed by "[" opens a terminal colour sequence. Finding one anywhere must agree with
    // the case's flag, so a stray colour with NO_COLOR="1" fails as surely as a missing one with
    // NO_COLOR="".
    EXPECT_EQ(app.out().find("\x1b[") != std::string::npos, c.coloured)
        << "NO_COLOR=\"" << c.no_color << "\"" << diagnostics(app);
  }
}

// With no display each run ends by itself soon after start, so a bad command line shows as a
// warning in the log and not through the exit code.
TEST(Startup, NamesACommandLineItCannotTakeAndGoesOnWithTheDefaults) {
  const std::string usage =
      "Usage: varnel-gui [SYMBOL] [--host HOST] [--port PORT] [--client-id CLIENT_ID] "
      "[--ibkr-rows IBKR_ROWS] [--depth DEPTH] [--record FILE] [--big-print N]";
  const struct {
    std::vector<std::string> args;
    std::string problem;  // empty: the command line is taken
  } cases[] = {
      {{"--port", "x"}, "--port: expected a decimal integer in range, got 'x'"},
      {{"ABAT", "MSFT"}, "The following argument was not expected: MSFT"},
      {{"--help"}, "help requested"},
      {{"ABAT", "--depth", "12"}, ""},
  };
  for (const auto& c : cases) {
    // The program's path has to come first, as argv[0]; the arguments of the case follow it.
    std::vector<std::string> argv{VARNEL_GUI_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess app(argv, window_env(), {"DISPLAY", "WAYLAND_DISPLAY"});
    exit_code(app, app.wait_for_exit(Clock::now() + kStartLimit));
    if (c.problem.empty()) {
      // For an accepted command line the check is wider than the usage message: no warning of
      // whatever kind may appear.
      EXPECT_THAT(app.out(), Not(HasSubstr(" WARN "))) << diagnostics(app);
      continue;
    }
    // The warning is matched whole, from its level to the line end. For "--port x" the brackets
    // hold "--port: expected a decimal integer in range, got 'x'", and the closing newline proves
    // that nothing follows the usage text.
    EXPECT_THAT(app.out(), HasSubstr(" WARN varnel_gui: Ignoring the command line (" + c.problem +
                                     "); starting with the defaults. " + usage + "\n"))
        << diagnostics(app);
  }
}

#ifdef VARNEL_GUI_TEST_HOOKS

// Xvfb, the program on it with the page's test hook reading a FIFO, and its log.
struct WindowRun {
  // The FIFO must exist before the program starts, because its path is passed in the environment
  // and the page's hook reads from it. The hook then waits there until a test writes a script.
  explicit WindowRun(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
      : xvfb(VARNEL_XVFB, kStartLimit), fifo(dir.path() + "/check.js") {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // mkfifo is thrown and GoogleTest reports the exception as the test's failure.
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error(std::strerror(errno));
    auto env = window_env();
    env["DISPLAY"] = xvfb.display();
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env["VARNEL_TEST_SCRIPT"] = fifo;
    // Applied after the settings above, so an entry in `extra` can replace one of them.
    for (auto& [name, value] : extra) env[name] = value;
    args.insert(args.begin(), VARNEL_GUI_BINARY);
    // WAYLAND_DISPLAY is removed so that the window opens on this Xvfb and not on a Wayland
    // session that surrounds the test run.
    app = std::make_unique<ChildProcess>(args, env, std::vector<std::string>{"WAYLAND_DISPLAY"});
  }

  // The page's web process as it is now; waits up to `limit` for one other than `not_this`.
  std::optional<pid_t> web_process(std::optional<pid_t> not_this = std::nullopt,
                                   Clock::duration limit = kPageLimit) const {
    // The deadline is fixed once, before the loop, so the sleeps between looks do not extend it.
    const auto deadline = Clock::now() + limit;
    while (true) {
      const auto pid = web_process_of(app->pid());
      // With `not_this` empty, a found process id differs from it and is accepted at once. With an
      // id given, that process is passed over until another appears.
      if (pid && pid != not_this) return pid;
      // Tested after the look, so a limit of zero still looks once.
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Hands the page's hook `check` (a file of tests/gui) after `const closeAfter = <bool>;`, and
  // returns what it reported; null after a failure, which it has added.
  json page_run(const std::string& check, bool close_after) const {
    // The check is an ordinary script file. The `closeAfter` line put before it lets the same file
    // serve both a run that leaves the window open and one that ends the program.
    const std::string body = read_text(std::string(VARNEL_GUI_TEST_DIR) + "/" + check);
    // Writing needs a reader at the other end of the FIFO, so this also waits for the page: a
    // timeout is reported as a page that did not load.
    if (!write_fifo(
            fifo,
            std::string("const closeAfter = ") + (close_after ? "true" : "false") + ";\n" + body,
            Clock::now() + kPageLimit)) {
      ADD_FAILURE() << "the page did not load (again) in time" << diagnostics(*app);
      // Callers keep the result as a const json, and reading a key of a const null throws, so a
      // test that gets this stops at its first look into the result.
      return json();
    }
    const std::string prefix = "Test script result: ";
    const auto line = app->wait_for_line(prefix, Clock::now() + kPageLimit);
    if (!line) {
      ADD_FAILURE() << "no result from the page" << diagnostics(*app);
      return json();
    }
    // The log puts its own text before the prefix, so parsing starts just after it: from "... Test
    // script result: {"ms":40}" only {"ms":40} is parsed. Text that is not JSON throws.
    return json::parse(line->substr(line->find(prefix) + prefix.size()));
  }

  // Order matters here. `fifo` is built from `dir`, so `dir` must be declared first, and members
  // are destroyed in reverse: `app` goes before the directory holding its FIFO and before the
  // display it draws on.
  Xvfb xvfb;
  TempDir dir;
  std::string fifo;
  // Held by pointer because the process can be started only at the end of the constructor, once
  // the environment is complete.
  std::unique_ptr<ChildProcess> app;
};

// The depth of 12 given on the command line is the state to recover: a reloaded page can show it
// only by asking the backend. The port has no listener, so no market data plays a part.
TEST(Window, ACrashedPageIsLoadedAgainAndAsksForTheState) {
  WindowRun run({"--port", std::to_string(varnel::test_support::unused_port()), "--depth", "12"});
  ChildProcess& app = *run.app;
  ASSERT_TRUE(app.wait_for_line("Window 'main' shown", Clock::now() + kStartLimit))
      << diagnostics(app);
  const auto page_run = [&](bool close_after) {
    return run.page_run("reload_check.js", close_after);
  };

  // The window has to stay open for the crash, hence false. The result also shows that the page
  // has loaded, which must be so before its process is killed.
  const json first = page_run(false);
  EXPECT_EQ(first["depth_label"], "12") << diagnostics(app);
  // Taken before the kill, so that the later search can tell the new process from this one.
  const auto crashed = run.web_process();
  ASSERT_TRUE(crashed) << "no web process under the program" << diagnostics(app);
  ASSERT_EQ(kill(*crashed, SIGKILL), 0) << std::strerror(errno);

  EXPECT_TRUE(app.wait_for_line(
      "ERROR varnel_gui: The page's web process ended (crashed); reloading the page",
      Clock::now() + kPageLimit))
      << diagnostics(app);
  const json again = page_run(true);
  EXPECT_EQ(again["document_reused"], false) << "the hook ran in the old document";
  // The label is text and the state's depth a number, so "12" and 12 are compared separately: the
  // first shows what is on screen, the second what the backend replied.
  EXPECT_EQ(again["depth_label"], "12") << "the reloaded page did not get the state";
  EXPECT_EQ(again["state_depth"], 12);
  // A zero limit means a single look without sleeping, and passing the killed process's id keeps
  // that one from counting as the replacement.
  const auto replacement = run.web_process(crashed, std::chrono::seconds(0));
  EXPECT_TRUE(replacement) << "the page is not in a new web process" << diagnostics(app);

  EXPECT_EQ(exit_code(app, app.wait_for_exit(Clock::now() + kExitLimit)), 0)
      << "close_window after the reload must end the process cleanly" << diagnostics(app);
}

// A quiet book (sent once, then nothing) is on screen from the start, though the connection
// began before the page listened, and again after the web process is killed and the page
// reloaded: what the page missed follows its first "get_state".
TEST(Window, AQuietBookIsShownFromTheStartAndAfterAReload) {
  // Both rates are zero, so nothing later can fill a book that the page missed. The simulator
  // starts before the program, which needs its port.
  varnel::test_support::SimProcess sim({"--depth-rate", "0", "--trade-rate", "0"});
  WindowRun run({"--port", std::to_string(sim.port()), "ABAT"});
  ChildProcess& app = *run.app;
  ASSERT_TRUE(app.wait_for_line("Window 'main' shown", Clock::now() + kStartLimit))
      << diagnostics(app);
  const auto page_run = [&](bool close_after) {
    return run.page_run("quiet_check.js", close_after);
  };
  const json first = page_run(false);
  std::printf("quiet book on screen %d ms after the page's load\n", first.value("ms", -1));
  EXPECT_EQ(first["filled"], true) << first.dump() << diagnostics(app);
  EXPECT_GT(first["book_rows"], 0);
  // A missing "ms" becomes 99999 and fails the limit. The -1 used for printing above would have
  // passed it.
  EXPECT_LT(first.value("ms", 99999), 2000) << first.dump();
  const auto crashed = run.web_process();
  ASSERT_TRUE(crashed) << diagnostics(app);
  ASSERT_EQ(kill(*crashed, SIGKILL), 0) << std::strerror(errno);
  const json again = page_run(true);
  std::printf("and %d ms after the reload\n", again.value("ms", -1));
  EXPECT_EQ(again["filled"], true) << again.dump() << diagnostics(app);
  // The quiet book does not change, so the first run's own values are what the second must show.
  // The check above that rows are greater than zero keeps two empty books from passing as equal.
  EXPECT_EQ(again["book_rows"], first["book_rows"]);
  EXPECT_EQ(again["tob_bid"], first["tob_bid"]);
  EXPECT_LT(again.value("ms", 99999), 2000) << again.dump();
  EXPECT_EQ(exit_code(app, app.wait_for_exit(Clock::now() + kExitLimit)), 0) << diagnostics(app);
}

// The depth slider dragged from 5 to 50 is a view setting: one connection, one tape request and a
// few depth requests at the simulator, no new session; after Disconnect, "+" connects nothing.
TEST(Window, ADraggedDepthKeepsTheSessionAndADisconnectStaysOne) {
  // 60 leaves room for the largest count the drag can lead to: depth 50 with five spare rows makes
  // 55.
  varnel::test_support::SimProcess sim({"--max-rows", "60"});
  WindowRun run({"--port", std::to_string(sim.port()), "--depth", "5", "ABAT"});
  ChildProcess& app = *run.app;
  ASSERT_TRUE(app.wait_for_line("Window 'main' shown", Clock::now() + kStartLimit))
      << diagnostics(app);
  const json seen = run.page_run("depth_check.js", true);
  EXPECT_EQ(seen["live"], true) << seen.dump() << diagnostics(app);
  EXPECT_EQ(seen["after_drag"]["depth"], "50");
  EXPECT_EQ(seen["after_drag"]["state"]["connected"], true);
  // Five spare rows above the depth that last passed them.
  const int rows = seen["after_drag"]["state"].value("ibkr_rows", 0);
  // A lower bound and not an exact number, because the count depends on which depth of the drag
  // last went past the rows already requested.
  EXPECT_GE(rows, 50);
  EXPECT_EQ(seen["disconnected"], true) << seen.dump();
  EXPECT_EQ(seen["after_plus"]["status"], "Disconnected") << seen.dump();
  EXPECT_EQ(seen["after_plus"]["state"]["connected"], false);
  EXPECT_EQ(exit_code(app, app.wait_for_exit(Clock::now() + kExitLimit)), 0) << diagnostics(app);
  // Read after the program has ended, so no further request from it can be missing from the counts
  // below.
  const std::string log = sim.log();
  // The simulator's log lines holding every one of `parts`.
  const auto count = [&log](std::initializer_list<std::string> parts) {
    // The parts may stand anywhere in the line and in any order, but all must be in the same line.
    // Each matching line adds one, however often a part occurs in it.
    int n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      n += std::all_of(parts.begin(), parts.end(),
                       [&line](const std::string& p) { return line.find(p) != std::string::npos; });
    }
    return n;
  };
  // A drag that reconnected would show here as a second connection even if the page looked right
  // at the end.
  EXPECT_EQ(count({"Connection 2:"}), 0) << log;
  EXPECT_EQ(count({": tick-by-tick ", " for ABAT ("}), 1) << log;
  const int depth_requests = count({": depth ", " for ABAT ("});
  // One request opens the book and at least one more must follow the drag to 50. The upper bound
  // of 4 shows that the steps of the drag do not each send their own.
  EXPECT_GE(depth_requests, 2) << log;
  EXPECT_LE(depth_requests, 4) << log;
  // Ties the page's state to what was really requested: with 55 rows in the state, exactly one
  // line must hold " for ABAT (55 rows".
  EXPECT_EQ(count({": depth ", " for ABAT (" + std::to_string(rows) + " rows"}), 1) << log;
}

// What stopped is dimmed, and only that: a competing session dims the tape and not the book, and
// the tape comes back with its trades; Disconnect dims the book, top of book, statistics and
// footer, whose contents stay.
TEST(Window, WhatStoppedIsDimmedAndWhatGoesOnIsNot) {
  // The pause ends by itself after 2000 ms, so one run of the script sees the tape live, paused
  // and back again.
  varnel::test_support::SimProcess sim({"--competing-session-after", "5", "--pause-ms", "2000"});
  WindowRun run({"--port", std::to_string(sim.port()), "ABAT"});
  ChildProcess& app = *run.app;
  ASSERT_TRUE(app.wait_for_line("Window 'main' shown", Clock::now() + kStartLimit))
      << diagnostics(app);
  const json seen = run.page_run("stale_check.js", true);
  const json none = {
      {"book", false}, {"tob", false}, {"stats", false}, {"footer", false}, {"tape", false}};
  // The status text travels with the marks but is checked on its own. It is erased from a copy, so
  // `seen` keeps it for the check that follows.
  const auto dimmed = [](json marks) {
    marks.erase("status");
    return marks;
  };
  ASSERT_EQ(seen["live"], true) << seen.dump() << diagnostics(app);
  EXPECT_EQ(dimmed(seen["at_live"]), none);
  ASSERT_EQ(seen["tape_paused"], true) << seen.dump();
  json tape_only = none;
  tape_only["tape"] = true;
  // The whole object is compared, so a book or footer dimmed along with the tape fails here too.
  EXPECT_EQ(dimmed(seen["while_paused"]), tape_only) << seen.dump();
  EXPECT_EQ(seen["while_paused"]["status"], "ABAT \u00b7 tape paused (competing session)");
  EXPECT_EQ(seen["tape_back"], true) << seen.dump();
  EXPECT_EQ(dimmed(seen["after_pause"]), none) << seen.dump();
  EXPECT_EQ(seen["disconnected"], true) << seen.dump();
  const json& after = seen["after_disconnect"];
  // The tape is not in this list; after the disconnect the test asserts nothing about it.
  for (const char* part : {"book", "tob", "stats", "footer"})
    EXPECT_EQ(after[part], true) << part << seen.dump();
  EXPECT_EQ(exit_code(app, app.wait_for_exit(Clock::now() + kExitLimit)), 0) << diagnostics(app);
}

// Kills two web processes in turn: the first crash must bring a reload, the second, soon after it,
// only a message. Both kills need a loaded page, and the second has to fall within ten seconds of
// the reload.
TEST(Window, AWebProcessThatCrashesSoonAfterTheReloadIsNotLoadedAgain) {
  WindowRun run({"--port", std::to_string(varnel::test_support::unused_port())});
  ChildProcess& app = *run.app;
  ASSERT_TRUE(app.wait_for_line("Window 'main' shown", Clock::now() + kStartLimit))
      << diagnostics(app);
  // A web process is killed only once its page has loaded: one killed while it starts never
  // reports as crashed (WebKit only logs that it could not start it).
  const auto loaded = [&](const std::string& name) {
    // The script just returns its name, and a returned string is logged as JSON, with its quotes.
    // Different names keep the first page's line from being taken for the second's.
    return write_fifo(run.fifo, "return \"" + name + "\";", Clock::now() + kPageLimit) &&
           app.wait_for_line("Test script result: \"" + name + "\"", Clock::now() + kPageLimit);
  };
  ASSERT_TRUE(loaded("first")) << diagnostics(app);
  const auto first = run.web_process();
  ASSERT_TRUE(first) << "no web process under the program" << diagnostics(app);
  ASSERT_EQ(kill(*first, SIGKILL), 0) << std::strerror(errno);
  ASSERT_TRUE(app.wait_for_line("web process ended (crashed); reloading the page",
                                Clock::now() + kPageLimit))
      << diagnostics(app);

  // One page load after the reload: well within its ten seconds.
  ASSERT_TRUE(loaded("again")) << diagnostics(app);
  // The killed process is excluded, so its id cannot be returned in place of the reloaded page's.
  const auto second = run.web_process(first);
  ASSERT_TRUE(second) << "the reload started no web process" << diagnostics(app);
  ASSERT_EQ(kill(*second, SIGKILL), 0) << std::strerror(errno);
  // The window has not been told to close, so the test ends here without waiting for the program
  // to exit.
  EXPECT_TRUE(app.wait_for_line(
      "ERROR varnel_gui: The page's web process ended (crashed) again within 10 s of reloading "
      "the page; not reloading it again: the page is gone",
      Clock::now() + kPageLimit))
      << diagnostics(app);
}

// Goes from the outside in: the log and the X window first, while the page waits for its script,
// then one script whose collected results are checked after the program has ended.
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
  // Kept as text because the refused connection's message, compared in full below, names this
  // port.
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
  // A dock groups the window under the desktop entry whose StartupWMClass it names.
  const std::string entry = read_text(VARNEL_DESKTOP_ENTRY);
  // The leading newline ties the key to the start of a line, so the same text inside another line
  // does not match.
  const std::string key = "\nStartupWMClass=";
  const auto at = entry.find(key);
  ASSERT_NE(at, std::string::npos) << "no StartupWMClass in " << VARNEL_DESKTOP_ENTRY;
  const auto start = at + key.size();
  // From "\nStartupWMClass=abc\nType=" this takes "abc". When the key is on the last line without
  // a newline, find gives npos and substr stops at the end of the text.
  EXPECT_EQ(window->wm_class, entry.substr(start, entry.find('\n', start) - start));

  ASSERT_TRUE(write_fifo(fifo, read_text(std::string(VARNEL_GUI_TEST_DIR) + "/window_check.js"),
                         Clock::now() + kPageLimit))
      << "the page did not load in time" << diagnostics(app);
  const std::string prefix = "Test script result: ";
  const auto line = app.wait_for_line(prefix, Clock::now() + kPageLimit);
  ASSERT_TRUE(line) << diagnostics(app);
  const json seen = json::parse(line->substr(line->find(prefix) + prefix.size()));

  // Waiting for the end first makes the log complete, so the search for errors that follows covers
  // shutdown as well.
  EXPECT_EQ(exit_code(app, app.wait_for_exit(Clock::now() + kExitLimit)), 0)
      << "close_window must end the process cleanly" << diagnostics(app);
  EXPECT_THAT(app.out(), Not(HasSubstr("ERROR "))) << diagnostics(app);

  EXPECT_EQ(seen["inner_size"], json::parse("[1100,600]"));
  EXPECT_EQ(seen["document_title"], "Ordelle");
  // No depth is given on this command line, so 7 is the program's default; the state text below
  // holds the same number.
  EXPECT_EQ(seen["depth_label"], "7")
      << "the page's scripts did not run or could not read the state";

  EXPECT_EQ(seen["bridge_keys"], json::parse(R"(["invoke","listen"])"));
  EXPECT_EQ(seen["bridge_frozen"], true);
  EXPECT_EQ(seen["bridge_kept"], true);

  EXPECT_EQ(seen["inline_ran"], false) << "an inline script ran despite the policy";
  EXPECT_EQ(seen["eval_ran"], false);
  // Scripts that failed to run for some other reason would also give false above. Reported
  // violations show that the policy stopped them.
  EXPECT_FALSE(seen["violations"].empty()) << "the refusals were not the policy's";
  EXPECT_EQ(seen["csp_header"], "default-src 'self'; style-src 'self' 'unsafe-inline';");

  // The reply keeps the backend's key order: it travels as JSON text.
  EXPECT_EQ(seen["state_text"],
            R"({"symbol":null,"connected":false,"depth":7,"ibkr_rows":10,"company_info":null,)"
            R"("health":null,"recording_error":null,"big_print":null,"venues":null})");

  const auto rejected = [](const std::string& message) {
    return json{{"error_is_error", true}, {"message", message}};
  };
  const json null_reply = json{{"resolved", nullptr}};
  // In the order in which the page makes its calls, since they are compared by index. The messages
  // quote the refused value as JSON, so the text "12" appears with its quotes and the number -1
  // without.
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
  // Has to stop the test on a mismatch: reading past the end of a const json array is undefined.
  ASSERT_EQ(seen["calls"].size(), expected_calls.size());
  for (std::size_t i = 0; i < expected_calls.size(); ++i) {
    EXPECT_EQ(seen["calls"][i], expected_calls[i]) << "call " << i;
  }

  EXPECT_EQ(seen["events_wait"], "arrived");
  EXPECT_EQ(seen["events_before_reply"], 3) << "events emitted before a reply come before it";
  ASSERT_EQ(seen["events"].size(), 3u);
  // The index is also the expected sequence number, so events that arrive out of order fail even
  // when all three are there.
  for (int i = 0; i < 3; ++i) {
    const json& event = seen["events"][static_cast<std::size_t>(i)];
    EXPECT_EQ(event["event"], "test-event");
    EXPECT_EQ(event["seq"], i);
    EXPECT_EQ(event["keys"], json::parse(R"(["seq","text"])"));
    EXPECT_EQ(event["text_intact"], true);
  }
  EXPECT_EQ(seen["removed_listener_calls"], 0);
}

// Always on top, by the display the window gets: a Wayland display refuses it (the box goes
// back to unticked and the status says why); on a Wayland desktop with XWayland the window goes
// through XWayland by itself and keeps it; GDK_BACKEND=wayland keeps the window on Wayland.
TEST(KeepAbove, RefusedOnWaylandAndKeptThroughXWaylandUnlessWaylandIsChosen) {
  const std::string refused =
      "Always on top is not available on Wayland: start Varnel through XWayland (DISPLAY set, "
      "GDK_BACKEND unset)";
  // `kept` is the expected outcome. The last two cases have the same displays and differ only in
  // GDK_BACKEND, which shows that this variable alone decides between them.
  const struct {
    const char* name;
    bool with_x11;
    const char* gdk_backend;  // nullptr: unset
    bool kept;
  } cases[] = {
      {"Wayland alone", false, nullptr, false},
      {"Wayland with XWayland", true, nullptr, true},
      {"Wayland with XWayland, GDK_BACKEND=wayland", true, "wayland", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadlessWeston weston(VARNEL_WESTON, kStartLimit);
    // Xvfb plays the part of XWayland's display. Being declared before the program, like the
    // compositor, it outlives it in each round.
    std::optional<Xvfb> xvfb;
    if (c.with_x11) xvfb.emplace(VARNEL_XVFB, kStartLimit);
    TempDir dir;
    const std::string fifo = dir.path() + "/check.js";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    auto env = window_env();
    env["WAYLAND_DISPLAY"] = weston.socket();
    env["XDG_RUNTIME_DIR"] = weston.runtime_dir();
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    env["VARNEL_TEST_SCRIPT"] = fifo;
    // Variables a case leaves out must be removed by name, or values from the desktop running the
    // tests would turn one case into another.
    std::vector<std::string> unset;
    if (xvfb)
      env["DISPLAY"] = xvfb->display();
    else
      unset.emplace_back("DISPLAY");
    if (c.gdk_backend != nullptr)
      env["GDK_BACKEND"] = c.gdk_backend;
    else
      unset.emplace_back("GDK_BACKEND");
    ChildProcess app({VARNEL_GUI_BINARY}, env, unset);
    // Looked for before the script is written, since the page waits for the script and the window
    // is therefore still open.
    if (xvfb && c.kept) {
      EXPECT_TRUE(find_window(xvfb->display(), "Ordelle", Clock::now() + kStartLimit))
          << "the window is not on the X display" << diagnostics(app);
    }

    ASSERT_TRUE(write_fifo(fifo,
                           read_text(std::string(VARNEL_GUI_TEST_DIR) + "/keep_above_check.js"),
                           Clock::now() + kStartLimit))
        << "the page did not load in time" << diagnostics(app);
    const std::string prefix = "Test script result: ";
    const auto line = app.wait_for_line(prefix, Clock::now() + kPageLimit);
    ASSERT_TRUE(line) << diagnostics(app);
    const json seen = json::parse(line->substr(line->find(prefix) + prefix.size()));
    EXPECT_EQ(exit_code(app, app.wait_for_exit(Clock::now() + kExitLimit)), 0) << diagnostics(app);

    // The notice is expected exactly when there is an X display to move to and no backend was
    // chosen: in the second case, and neither in the first nor in the third.
    EXPECT_EQ(app.out().find("opens through XWayland") != std::string::npos,
              c.with_x11 && c.gdk_backend == nullptr)
        << diagnostics(app);
    if (c.kept) {
      // The script's own call resolves with null, and the box and the status show that the page's
      // control agrees with it.
      EXPECT_EQ(seen["direct"], json({{"resolved", nullptr}}));
      EXPECT_EQ(seen["box_checked"], true);
      EXPECT_EQ(seen["status"], "Disconnected");
      EXPECT_EQ(seen["status_error"], false);
    } else {
      // The same sentence must reach the caller as the rejection and the user in the status line,
      // there after "Disconnected" and a middle dot.
      EXPECT_EQ(seen["direct"], json({{"message", refused}}));
      EXPECT_EQ(seen["box_checked"], false);
      EXPECT_EQ(seen["status"], "Disconnected \u00b7 " + refused);
      EXPECT_EQ(seen["status_error"], true);
      EXPECT_THAT(app.out(), HasSubstr(" WARN varnel_gui: Keeping the window on top refused: "))
          << diagnostics(app);
    }
  }
}

#endif  // VARNEL_GUI_TEST_HOOKS

}  // namespace
}  // namespace varnel_gui::testing
