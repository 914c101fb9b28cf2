// varnel-tap end to end: its command line, and a recorded session against varnel-sim.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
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

TEST(IbkrTap, RecordsASessionAsJsonLines) {
  test_support::SimProcess sim({"--depth-rate", "2000", "--end-depth-after", "50", "--trade-rate", "200",
                        "--end-trades-after", "5"});
  const auto outcome =
      run_tap({"abat", "--host", "127.0.0.1", "--port", std::to_string(sim.port()), "--ibkr-rows", "5"});
  EXPECT_EQ(outcome.status, 0);
  std::istringstream lines(outcome.out);
  std::map<std::string, int> kinds;
  std::string line;
  std::vector<std::string> ends;
  while (std::getline(lines, line)) {
    const auto j = nlohmann::json::parse(line);
    ASSERT_TRUE(j.contains("received_us")) << line;
    const auto kind = j["kind"].get<std::string>();
    ++kinds[kind];
    if (kind == "company") {
      EXPECT_EQ(j["symbol"], "ABAT");
      EXPECT_FALSE(j["long_name"].get<std::string>().empty());
    }
    if (kind == "depth") {
      EXPECT_TRUE(j["side"] == "bid" || j["side"] == "ask") << line;
      EXPECT_TRUE(j["size"].is_number_integer()) << line;
    }
    if (kind == "trade") {
      EXPECT_EQ(j["time"].get<std::string>().size(), 8u) << line;
    }
    if (kind == "end") ends.push_back(j["stream"]);
  }
  EXPECT_EQ(kinds["company"], 1);
  EXPECT_EQ(kinds["depth"], 50);
  EXPECT_EQ(kinds["trade"], 5);
  EXPECT_EQ(ends.size(), 2u);
}

}  // namespace
}  // namespace varnel::ibkr
