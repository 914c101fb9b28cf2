// --record in the real program under Xvfb, against varnel-sim on 127.0.0.1: a FIFO nobody reads
// fails the recording loudly while the book goes on; SIGINT, SIGTERM and SIGHUP end the program
// as closing its window does, its ".gz" recording whole within 2 s; a recording cut in its last
// line is served by varnel-sim --replay up to that line, which the window records again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gui_harness.hpp"
#include "sim_process.hpp"
#include "varnel/recording/lines.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel_gui::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using varnel::test_support::SimProcess;
using namespace std::chrono_literals;
namespace recording = varnel::recording;

// Beside the harness's start and exit limits: from a signal to the recording closed whole.
constexpr auto kRecordingClosedLimit = 2s;

std::map<std::string, std::string> window_env(const std::string& display) {
  auto env = program_env(std::string(VARNEL_GUI_TEST_DIR) + "/lsan.supp");
  env["DISPLAY"] = display;
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  return env;
}

std::unique_ptr<ChildProcess> start_window(const std::string& display,
                                           std::vector<std::string> args,
                                           std::map<std::string, std::string> extra = {}) {
  auto env = window_env(display);
  for (auto& [name, value] : extra) env[name] = value;
  args.insert(args.begin(), VARNEL_GUI_BINARY);
  return std::make_unique<ChildProcess>(args, env, std::vector<std::string>{"WAYLAND_DISPLAY"});
}

// The exit status of a program that ended by itself; -1 (and a failure) otherwise.
int exit_code(const ChildProcess& app, std::optional<int> status) {
  EXPECT_TRUE(status) << "the program did not end in time" << diagnostics(app);
  if (!status) return -1;
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << diagnostics(app);
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

bool eventually(const std::function<bool()>& done, Clock::duration limit,
                Clock::duration pause = 50ms) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// A recording as the reader takes it, while it is written or after.
struct ReadBack {
  bool readable = false;  // a header at least
  bool whole = false;     // read to its end without a cut
  std::vector<recording::Record> records;
  std::int64_t market = 0;  // depth and trade records
};
ReadBack read_back(const std::string& path) {
  ReadBack out;
  try {
    recording::Reader reader(path);
    out.readable = true;
    while (auto record = reader.next()) {
      const bool market = std::holds_alternative<varnel::book::DepthUpdate>(record->entry) ||
                          std::holds_alternative<varnel::feed::TradeUpdate>(record->entry);
      out.market += market ? 1 : 0;
      out.records.push_back(std::move(*record));
    }
    out.whole = !reader.cut();
  } catch (const recording::FileError&) {
    // Nothing written yet, or being written in its first line.
  }
  return out;
}

TEST(RecordingWindow, ASignalEndsTheProgramAsClosingItsWindowDoesWithItsRecordingWhole) {
  Xvfb xvfb(VARNEL_XVFB, kStartLimit);
  for (const auto& [signo, name] : std::vector<std::pair<int, std::string>>{
           {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    SimProcess sim({"--depth-rate", "300", "--trade-rate", "30"});
    TempDir dir;
    const std::string path = dir.path() + "/session.jsonl.gz";
    auto app = start_window(xvfb.display(),
                            {"ABAT", "--port", std::to_string(sim.port()), "--record", path});
    ASSERT_TRUE(app->wait_for_line("Window 'main' shown", Clock::now() + kStartLimit))
        << diagnostics(*app);
    // Flush points make it readable while it is written: well into the market.
    ASSERT_TRUE(eventually([&] { return read_back(path).market >= 200; }, 30s))
        << diagnostics(*app);
    EXPECT_FALSE(read_back(path).whole) << "closed before the signal";

    app->signal(signo);
    const auto sent = Clock::now();
    const bool closed_in_time =
        eventually([&] { return read_back(path).whole; }, kRecordingClosedLimit, 10ms);
    EXPECT_EQ(exit_code(*app, app->wait_for_exit(sent + kExitLimit)), 0) << diagnostics(*app);
    EXPECT_TRUE(closed_in_time) << "the recording was not whole 2 s after " << name;
    EXPECT_THAT(app->out(), HasSubstr(name + " received: closing the window")) << diagnostics(*app);
    EXPECT_THAT(app->out(), Not(HasSubstr("ERROR "))) << diagnostics(*app);

    const ReadBack got = read_back(path);
    EXPECT_TRUE(got.whole) << "the .gz has no trailer";
    EXPECT_GE(got.market, 200);
  }
}

// A recording cut in the middle of its last line, as a crash leaves it, is served up to the line
// before: the window records exactly the whole lines' rows, and the simulator names the cut.
TEST(RecordingWindow, ARecordingCutInItsLastLineIsServedUpToThatLine) {
  using varnel::book::DepthUpdate;
  using varnel::book::Operation;
  using varnel::book::Side;
  constexpr std::int64_t kT0Us = 1797431400LL * 1'000'000;  // 2026-12-16 14:30:00 UTC
  constexpr int kRows = 400;
  std::vector<DepthUpdate> rows;
  std::string text;
  recording::append_header(text, "ABAT", kT0Us, "test");
  recording::append_company(text, "ABAT", {"American Battery Technology Co", "Industrial", "Metal"},
                            kT0Us);
  std::string last;
  for (int i = 0; i < kRows; ++i) {
    const DepthUpdate row{i % 8,
                          i < 16 ? Operation::Insert : Operation::Update,
                          i % 16 < 8 ? Side::Bid : Side::Ask,
                          10.0 + (i % 16 < 8 ? -1 : 1) * (0.01 * (i % 8 + 1)) + 0.0001 * (i % 7),
                          100 + i,
                          i % 3 == 0 ? "NSDQ" : "ARCA"};
    rows.push_back(row);
    last.clear();
    recording::append_depth(last, row, kT0Us + i * 1000);
    text += last;
  }
  text.resize(text.size() - last.size() / 2);
  rows.pop_back();
  TempDir dir;
  const std::string cut = dir.path() + "/cut.jsonl";
  std::ofstream(cut, std::ios::binary) << text;
  const int cut_line = kRows + 2;  // the header and the company line first

  SimProcess replay({"--replay", cut, "--speed", "max"});
  EXPECT_THAT(replay.log(), HasSubstr(cut + ":" + std::to_string(cut_line) +
                                      ": truncated: the last line has no end of line; replaying "
                                      "it up to line " +
                                      std::to_string(cut_line - 1) + ", its last whole line"));

  Xvfb xvfb(VARNEL_XVFB, kStartLimit);
  const std::string again = dir.path() + "/again.jsonl";
  auto app = start_window(xvfb.display(),
                          {"ABAT", "--port", std::to_string(replay.port()), "--record", again});
  const bool served = eventually(
      [&] {
        return replay.log().find("ended") != std::string::npos &&
               read_back(again).market >= static_cast<std::int64_t>(rows.size());
      },
      60s);
  app->signal(SIGTERM);
  EXPECT_EQ(exit_code(*app, app->wait_for_exit(Clock::now() + kExitLimit)), 0) << diagnostics(*app);
  ASSERT_TRUE(served) << replay.log() << diagnostics(*app);

  const ReadBack got = read_back(again);
  EXPECT_TRUE(got.whole);
  std::vector<DepthUpdate> shown;
  for (const auto& record : got.records) {
    if (const auto* row = std::get_if<DepthUpdate>(&record.entry)) shown.push_back(*row);
  }
  ASSERT_EQ(shown.size(), rows.size()) << replay.log();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(shown[i].position, rows[i].position);
    EXPECT_EQ(shown[i].operation, rows[i].operation);
    EXPECT_EQ(shown[i].side, rows[i].side);
    EXPECT_EQ(shown[i].price, rows[i].price);
    EXPECT_EQ(shown[i].size, rows[i].size);
    EXPECT_EQ(shown[i].market_maker, rows[i].market_maker);
  }
}

#ifdef VARNEL_GUI_TEST_HOOKS

// A FIFO nobody reads: once 8 MiB wait for it the recording fails, said once in the log, to the
// page and in the state, and the book keeps coming. Driven through the page by
// recording_check.js, which reads the recording's status before it connects and after.
TEST(RecordingWindow, AFifoNobodyReadsFailsTheRecordingLoudlyWhileTheBookGoesOn) {
  // A market fast enough to put 8 MiB of lines behind in seconds.
  SimProcess sim({"--depth-rate", "40000", "--trade-rate", "50"});
  Xvfb xvfb(VARNEL_XVFB, kStartLimit);
  TempDir dir;
  const std::string script = dir.path() + "/check.js";
  const std::string record = dir.path() + "/nobody.jsonl";
  ASSERT_EQ(mkfifo(script.c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_EQ(mkfifo(record.c_str(), 0600), 0) << std::strerror(errno);
  auto app =
      start_window(xvfb.display(), {"--port", std::to_string(sim.port()), "--record", record},
                   {{"VARNEL_TEST_SCRIPT", script}});
  ASSERT_TRUE(write_fifo(script,
                         read_text(std::string(VARNEL_GUI_TEST_DIR) + "/recording_check.js"),
                         Clock::now() + kStartLimit))
      << "the page did not load in time" << diagnostics(*app);
  const std::string prefix = "Test script result: ";
  const auto line = app->wait_for_line(prefix, Clock::now() + 180s);
  ASSERT_TRUE(line) << diagnostics(*app);
  const json seen = json::parse(line->substr(line->find(prefix) + prefix.size()));
  EXPECT_EQ(exit_code(*app, app->wait_for_exit(Clock::now() + kExitLimit)), 0)
      << "close_window must end the process, its recording stuck or not" << diagnostics(*app);

  const std::string message =
      "Recording failed: cannot write " + record +
      ": more than 8 MiB of lines waited for the file, which takes them too slowly";
  EXPECT_EQ(seen["timeouts"], json::array()) << seen.dump(1) << diagnostics(*app);
  EXPECT_EQ(seen["before"]["state_error"], nullptr);
  EXPECT_THAT(seen["before"]["status_text"].get<std::string>(), Not(HasSubstr("Recording")));
  EXPECT_EQ(seen["failures"], json::array({message}));
  EXPECT_GE(seen["frames_after_failure"], 10);
  EXPECT_EQ(seen["after"]["state_error"], message);
  EXPECT_THAT(seen["after"]["status_text"].get<std::string>(), HasSubstr(message));

  const std::string& out = app->out();
  std::size_t errors = 0;
  for (auto at = out.find("ERROR"); at != std::string::npos; at = out.find("ERROR", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 1u) << diagnostics(*app);
  EXPECT_THAT(out, HasSubstr("varnel_gui: " + message +
                             " (recording stopped; the market is "
                             "still shown)"));
}

#endif  // VARNEL_GUI_TEST_HOOKS

}  // namespace
}  // namespace varnel_gui::testing
