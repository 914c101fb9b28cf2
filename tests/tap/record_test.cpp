// varnel-tap --record FILE end to end: the recording starts with its header and holds the
// session's lines, plain or compressed, with nothing on standard output; a path that cannot be
// opened ends the run before it connects; a write that fails later ends it with status 1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "sim_process.hpp"
#include "tap_run.hpp"
#include "temp_dir.hpp"
#include "varnel/book/aggressor.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel::recording {
namespace {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::exit_status;
using test_support::wait_for_log;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using varnel::test_support::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string kind_of(const Entry& entry) {
  struct Kind {
    std::string operator()(const book::DepthUpdate&) const { return "depth"; }
    std::string operator()(const feed::DepthReset&) const { return "depth-reset"; }
    std::string operator()(const feed::TradeUpdate&) const { return "trade"; }
    std::string operator()(const Company&) const { return "company"; }
    std::string operator()(const HealthChange&) const { return "health"; }
    std::string operator()(const StreamEnded&) const { return "end"; }
  };
  return std::visit(Kind{}, entry);
}

// A streaming session recorded until Ctrl+C, to a plain file, a compressed one and standard
// output: each holds the header, then the session's lines, first of all its health.
TEST(TapRecord, RecordsTheSessionAfterItsHeader) {
  TempDir dir;
  test_support::SimProcess sim(
      {"--depth-rate", "500", "--trade-rate", "200", "--notice-2152", "--venues-depth", "IEX"});
  const std::string port = std::to_string(sim.port());
  for (const std::string& target :
       {dir.file("abat.jsonl"), dir.file("abat.jsonl.gz"), std::string("-")}) {
    SCOPED_TRACE(target);
    ChildProcess tap({VARNEL_TAP_PATH, "abat", "--port", port, "--record", target});
    ASSERT_TRUE(wait_for_log(tap, "Trade tick subscription active", Clock::now() + 20s))
        << tap.err();
    std::this_thread::sleep_for(500ms);
    tap.signal(SIGINT);
    ASSERT_EQ(exit_status(tap), 0) << tap.err();

    std::string path = target;
    if (target == "-") {
      path = dir.file("stdout.jsonl");
      std::ofstream(path, std::ios::binary) << tap.out();
    } else {
      EXPECT_EQ(tap.out(), "");
    }
    std::string text = read_file(path);
    if (target.ends_with(".gz")) {
      EXPECT_EQ(text.substr(0, 2), "\x1f\x8b") << "not compressed";
      // A whole gzip file, trailer included, as any other tool reads it.
      ChildProcess gzip({"/bin/sh", "-c", "exec gzip -dc \"$0\"", path});
      ASSERT_EQ(exit_status(gzip), 0) << gzip.err();
      text = gzip.out();
    }
    EXPECT_EQ(text.rfind(R"({"kind":"header","format":"varnel-recording","version":1,)", 0), 0u)
        << text.substr(0, 200);
    EXPECT_EQ(occurrences(text, R"("kind":"header")"), 1u);
    // The venues TWS named, which the reader passes over.
    EXPECT_EQ(occurrences(text, R"("kind":"venues")"), 1u);
    EXPECT_NE(text.find(R"(,"depth":["IEX"],"top":["BYX","AMEX","LTSE"],)"
                        R"("no_permission":["BEX","CHX","LTSE"]})"),
              std::string::npos);

    Reader reader(path);  // checks every line
    EXPECT_EQ(reader.header().version, 1);
    EXPECT_EQ(reader.header().symbol, "ABAT");
    EXPECT_EQ(reader.header().source, "varnel-tap 127.0.0.1:" + port);
    std::vector<std::string> kinds;
    std::map<std::string, int> counts;
    // Each trade carries the side the book built from the lines before it gives.
    book::Ordelle replayed("ABAT");
    int wrong_sides = 0;
    while (const auto record = reader.next()) {
      kinds.push_back(kind_of(record->entry));
      ++counts[kinds.back()];
      if (const auto* company = std::get_if<Company>(&record->entry)) {
        EXPECT_EQ(company->symbol, "ABAT");
      } else if (const auto* row = std::get_if<book::DepthUpdate>(&record->entry)) {
        replayed.apply_update(*row);
      } else if (std::holds_alternative<feed::DepthReset>(record->entry)) {
        replayed.clear();
      } else if (const auto* trade = std::get_if<feed::TradeUpdate>(&record->entry)) {
        if (trade->side != book::classify_aggressor(replayed, trade->price)) ++wrong_sides;
        if (trade->side) ++counts[std::string(book::to_string(*trade->side))];
      }
    }
    EXPECT_EQ(wrong_sides, 0);
    EXPECT_GT(counts["buy"], 0);
    EXPECT_GT(counts["sell"], 0);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "health");
    EXPECT_EQ(kinds[1], "health");
    EXPECT_EQ(counts["company"], 1);
    EXPECT_GT(counts["depth"], 20);
    EXPECT_GT(counts["trade"], 5);
  }
}

// Said on standard error before anything else happens: no connection, nothing written.
TEST(TapRecord, APathThatCannotBeOpenedEndsTheRunBeforeItConnects) {
  TempDir dir;
  test_support::SimProcess sim;
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases{
      {dir.file("missing/rec.jsonl"), "No such file or directory"},
      {dir.file("missing/rec.jsonl.gz"), "No such file or directory"},
      {dir.file(""), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ChildProcess tap(
        {VARNEL_TAP_PATH, "ABAT", "--port", std::to_string(sim.port()), "--record", c.path});
    EXPECT_EQ(exit_status(tap), 1);
    EXPECT_EQ(tap.err(), "varnel-tap: cannot record to " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(tap.out(), "");
  }
  // No log line either: it never tried to connect, though the simulator was there.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// A full disk: said once, the session stopped, status 1, standard output untouched.
TEST(TapRecord, AWriteThatFailsEndsTheRunWithStatusOne) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
  test_support::SimProcess sim({"--depth-rate", "500", "--trade-rate", "200"});
  ChildProcess tap(
      {VARNEL_TAP_PATH, "ABAT", "--port", std::to_string(sim.port()), "--record", "/dev/full"});
  EXPECT_EQ(exit_status(tap), 1) << tap.err();
  EXPECT_EQ(occurrences(tap.err(), "Recording failed"), 1u) << tap.err();
  EXPECT_THAT(tap.err(),
              HasSubstr("Recording failed: cannot write /dev/full: No space left on device"));
  EXPECT_EQ(tap.out(), "");
}

}  // namespace
}  // namespace varnel::recording
