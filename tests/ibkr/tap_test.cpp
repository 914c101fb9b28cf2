// varnel-tap end to end: its command line, and a recorded session against varnel-sim.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "sim_process.hpp"

namespace varnel::ibkr {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs varnel-tap with `args` to its end (at most a minute).
Outcome run_tap(std::vector<std::string> args) {
  args.insert(args.begin(), VARNEL_TAP_PATH);
  test_support::ChildProcess tap(args);
  const auto status = tap.wait_for_exit(test_support::Clock::now() + std::chrono::minutes(1));
  Outcome outcome;
  outcome.out = tap.out();
  if (status && WIFEXITED(*status)) outcome.status = WEXITSTATUS(*status);
  return outcome;
}

TEST(IbkrTap, BadCommandLineExitsWithTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"ABAT", "--port", "x"}, {"ABAT", "--bogus"}, {"  "}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    const auto outcome = run_tap(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.out.empty());  // the usage goes to standard error
  }
}

// Every line of standard output parsed; a line that is not JSON fails the test.
std::vector<nlohmann::json> parse_lines(const std::string& out) {
  std::istringstream lines(out);
  std::vector<nlohmann::json> parsed;
  std::string line;
  while (std::getline(lines, line)) {
    parsed.push_back(nlohmann::json::parse(line));
    EXPECT_TRUE(parsed.back().contains("received_us")) << line;
  }
  return parsed;
}

std::vector<std::string> kinds_of(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> kinds;
  for (const auto& j : lines) kinds.push_back(j["kind"]);
  return kinds;
}

// A session with a halted depth stream: the tap writes the rows, the reset and the rows of the
// new request, the trades, the company and the health, until Ctrl+C.
TEST(IbkrTap, RecordsASessionAsJsonLines) {
  test_support::SimProcess sim({"--depth-rate", "2000", "--end-depth-after", "50",
                                "--end-depth-count", "1", "--trade-rate", "200"});
  test_support::ChildProcess tap({VARNEL_TAP_PATH, "abat", "--host", "127.0.0.1", "--port",
                                  std::to_string(sim.port()), "--ibkr-rows", "5"});
  ASSERT_TRUE(
      tap.wait_for_line("depth-reset", test_support::Clock::now() + std::chrono::seconds(20)))
      << tap.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tap.signal(SIGINT);
  const auto status = tap.wait_for_exit(test_support::Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(status && WIFEXITED(*status)) << tap.err();
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const auto lines = parse_lines(tap.out());
  std::map<std::string, int> kinds;
  int depth_before_reset = -1;
  for (const auto& j : lines) {
    const auto kind = j["kind"].get<std::string>();
    if (kind == "depth-reset" && depth_before_reset < 0) depth_before_reset = kinds["depth"];
    ++kinds[kind];
    if (kind == "company") {
      EXPECT_EQ(j["symbol"], "ABAT");
      EXPECT_FALSE(j["long_name"].get<std::string>().empty());
    }
    if (kind == "depth") {
      EXPECT_TRUE(j["side"] == "bid" || j["side"] == "ask") << j;
      EXPECT_TRUE(j["size"].is_number_integer()) << j;
    }
    if (kind == "trade") {
      EXPECT_EQ(j["time"].get<std::string>().size(), 8u) << j;
    }
  }
  EXPECT_EQ(kinds["company"], 1);
  EXPECT_EQ(depth_before_reset, 50);
  EXPECT_GT(kinds["depth"], 50);
  EXPECT_GT(kinds["trade"], 0);
  EXPECT_EQ(kinds["end"], 0);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], (nlohmann::json{{"kind", "health"},
                                      {"received_us", lines[0]["received_us"]},
                                      {"state", "connecting"},
                                      {"reason", ""},
                                      {"depth", "connecting"},
                                      {"trades", "connecting"}}));
  EXPECT_EQ(lines[1]["state"], "live");
}

// Both streams refused: the run ends by itself, status 0, with the two ends and the reason.
// A first connection that fails: status 1 and the reason on standard error.
TEST(IbkrTap, HowARunEnds) {
  {
    test_support::SimProcess sim({"--unknown-symbol", "ZZZZ"});
    const auto outcome = run_tap({"ZZZZ", "--port", std::to_string(sim.port())});
    EXPECT_EQ(outcome.status, 0);
    const auto lines = parse_lines(outcome.out);
    const auto kinds = kinds_of(lines);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "end"), 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["kind"], "health");
    EXPECT_EQ(lines.back()["state"], "stopped");
    EXPECT_EQ(lines.back()["reason"].get<std::string>().rfind("TWS error 200: ", 0), 0u)
        << lines.back();
  }
  {
    const auto outcome = run_tap({"ABAT", "--port", std::to_string(test_support::unused_port())});
    EXPECT_EQ(outcome.status, 1);
    const auto lines = parse_lines(outcome.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["state"], "stopped");
  }
}

// Ctrl+C ends the tap at once in every phase: waiting for the handshake, for the company,
// streaming, and waiting to reconnect.
TEST(IbkrTap, CtrlCEndsItInEveryPhase) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
    std::string line;  // the line of standard output that says the phase has come
  };
  const std::vector<Case> cases{
      {"handshake", {"--stall-handshake", "1"}, R"("state":"connecting")"},
      {"company lookup", {"--no-contract-details"}, R"("kind":"depth")"},
      {"streaming", {"--depth-rate", "200"}, R"("kind":"company")"},
      {"back-off", {"--restart-after", "5", "--restart-down", "60"}, R"("state":"recovering")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::SimProcess sim(c.sim_args);
    test_support::ChildProcess tap({VARNEL_TAP_PATH, "ABAT", "--port", std::to_string(sim.port())});
    ASSERT_TRUE(tap.wait_for_line(c.line, test_support::Clock::now() + std::chrono::seconds(20)))
        << tap.out() << tap.err();
    tap.signal(SIGINT);
    // Nothing waits for TWS: the deadlines (10 s) and the back-off (1 s and more) are far away.
    const auto status = tap.wait_for_exit(test_support::Clock::now() + std::chrono::seconds(2));
    ASSERT_TRUE(status.has_value()) << tap.err();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << tap.err();
  }
}

}  // namespace
}  // namespace varnel::ibkr
