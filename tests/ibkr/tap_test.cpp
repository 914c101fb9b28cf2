// varnel-tap end to end: its command line, and a recorded session against varnel-sim.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_process.hpp"

extern char** environ;

namespace varnel::ibkr {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs varnel-tap with `args` to its end; standard error goes to /dev/null.
Outcome run_tap(std::vector<std::string> args) {
  args.insert(args.begin(), VARNEL_TAP_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start varnel-tap");
  Outcome outcome;
  char buffer[65536];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  test::SimProcess sim({"--depth-rate", "2000", "--end-depth-after", "50", "--trade-rate", "200",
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
