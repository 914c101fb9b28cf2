// The notice throttle over time: the time is the test's, so every case is exact.

#include "varnel/ibkr/notice_throttle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnel::ibkr::detail {
namespace {

using namespace std::chrono_literals;
using Clock = NoticeThrottle::Clock;
using Answer = std::optional<std::string>;

const Clock::time_point kStart = Clock::time_point{} + 1000h;
const Answer kQuiet = std::nullopt;
const Answer kAsIs = std::string();
const Answer kRepeated = std::string(" (repeated 6 times in the last 10 s)");
Answer held(int n) {
  return " (" + std::to_string(n) + " held back since the last line)";
}

TEST(NoticeThrottle, ATableOverTime) {
  const struct {
    const char* name;
    std::vector<std::pair<Clock::duration, Answer>> arrivals;  // time from the start, answer
  } cases[] = {
      {"five pass, the sixth within 10 s says so, then quiet",
       {{0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kRepeated},
        {0s, kQuiet},
        {9s, kQuiet}}},
      {"five in 10 s, never more, are all logged: the window is the last 10 s",
       {{0s, kAsIs},
        {2s, kAsIs},
        {4s, kAsIs},
        {6s, kAsIs},
        {8s, kAsIs},
        {10s, kAsIs},
        {12s, kAsIs},
        {14s, kAsIs}}},
      {"the sixth a moment before the first leaves the window",
       {{0s, kAsIs}, {2s, kAsIs}, {4s, kAsIs}, {6s, kAsIs}, {8s, kAsIs}, {9999ms, kRepeated}}},
      {"then once every 10 s, with how many were held back",
       {{0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {1s, kRepeated},
        {2s, kQuiet},
        {5s, kQuiet},
        {10s, kQuiet},
        {11s, held(3)},
        {12s, kQuiet},
        {20s, kQuiet},
        {21s, held(2)}}},
      {"calm for 10 s starts over, saying what was still held back",
       {{0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kRepeated},
        {1s, kQuiet},
        {3s, kQuiet},
        {13s, held(2)},
        {13s, kAsIs},
        {13s, kAsIs},
        {13s, kAsIs},
        {13s, kAsIs},
        {13s, kRepeated}}},
      {"calm with nothing held back starts over plainly",
       {{0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kAsIs},
        {0s, kRepeated},
        {10s, kAsIs},
        {10s, kAsIs}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeThrottle throttle;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      const auto& [at, answer] = c.arrivals[i];
      EXPECT_EQ(throttle.admit(2103, kStart + at), answer)
          << "arrival " << i << " at " << std::chrono::duration<double>(at).count() << " s";
    }
  }
}

// How many lines a flood of `count` notices spread evenly over `span` gives, and how many of
// the held-back ones those lines report.
struct Flood {
  int lines = 0;
  long reported = 0;
};
Flood flood(NoticeThrottle& throttle, int code, int count, Clock::duration span) {
  Flood f;
  for (int i = 0; i < count; ++i) {
    const auto answer = throttle.admit(code, kStart + span * i / count);
    if (!answer) continue;
    ++f.lines;
    if (const auto at = answer->find(" held back"); at != std::string::npos) {
      f.reported += std::stol(answer->substr(2, at - 2));
    }
  }
  return f;
}

TEST(NoticeThrottle, AFloodGivesAHandfulOfLines) {
  NoticeThrottle throttle;
  EXPECT_EQ(flood(throttle, 2103, 100'000, 1s).lines, 6);

  // A minute of it: the six, then one line every 10 s saying how many it stands for.
  NoticeThrottle minute;
  const Flood f = flood(minute, 2104, 100'000, 60s);
  EXPECT_EQ(f.lines, 11);
  EXPECT_GT(f.reported, 80'000);
  EXPECT_LE(f.reported + f.lines, 100'000);
}

TEST(NoticeThrottle, CodesAreCountedApart) {
  NoticeThrottle throttle;
  for (int i = 0; i < 6; ++i) throttle.admit(2103, kStart);
  EXPECT_EQ(throttle.admit(2103, kStart), kQuiet);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.admit(2104, kStart), kAsIs);
  EXPECT_EQ(throttle.admit(2104, kStart), kRepeated);
}

// At most kMaxCodes are followed: a flood of other codes makes the throttle forget the one seen
// longest ago, which then starts over, and only that one.
TEST(NoticeThrottle, MemoryIsBoundedByForgettingTheStalestCode) {
  for (const int others : {63, 64}) {
    SCOPED_TRACE(others);
    NoticeThrottle throttle;
    for (int i = 0; i < 6; ++i) throttle.admit(2103, kStart);
    for (int code = 0; code < others; ++code) {
      EXPECT_EQ(throttle.admit(10'000 + code, kStart + 1s), kAsIs);
    }
    EXPECT_EQ(throttle.admit(2103, kStart + 2s), others < 64 ? kQuiet : kAsIs);
  }
  // Any number of codes, each once: every one logged.
  NoticeThrottle many;
  for (int code = 0; code < 100'000; ++code) {
    ASSERT_EQ(many.admit(code, kStart + std::chrono::microseconds(code)), kAsIs) << code;
  }
}

}  // namespace
}  // namespace varnel::ibkr::detail
