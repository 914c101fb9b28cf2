// Scripted notices (--notice, --notice-repeat) on 127.0.0.1: when each goes out, the id it
// carries, what it does to the streams, and its text byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "sim_fixture.hpp"

namespace varnel::sim::test {
namespace {

enum class After { GoesOn, DepthEnds, TicksEnd, AllEnd };

struct NoticeCase {
  NoticeStep step;
  std::string text;  // as the client reads it
  int id;            // 1: the depth request, 2: the tick-by-tick request
  After after;
};

// What follows the notice: rows and ticks go on, or the streams it ends send nothing more.
void check_after_notice(SimServer& sim, TestClient& c, After after) {
  const bool depth_on = after == After::GoesOn || after == After::TicksEnd;
  const bool ticks_on = after == After::GoesOn || after == After::DepthEnds;
  std::this_thread::sleep_for(200ms);  // hundreds of rows and ticks at the test rates
  Stream s;
  sync(c, s);
  EXPECT_EQ(s.rows > 0, depth_on) << s.rows << " rows";
  EXPECT_EQ(!s.ticks.empty(), ticks_on) << s.ticks.size() << " ticks";
  sim.stop();  // writes the dump: streams still going are "disconnected" in it
  const auto dump = sim.dump();
  const char* depth_state = depth_on ? "disconnected" : "ended";
  const char* ticks_state = ticks_on ? "disconnected" : "ended";
  EXPECT_TRUE(stream_in_state(1, "depth", 1, depth_state)(dump)) << dump.dump(1);
  EXPECT_TRUE(stream_in_state(1, "ticks", 2, ticks_state)(dump)) << dump.dump(1);
}

TEST(SimNotices, EachCodeCarriesItsIdAndDoesWhatTwsDoes) {
  const NoticeCase cases[] = {
      {{20, 2103, "Market data farm connection is broken:usfarm"},
       "Market data farm connection is broken:usfarm",
       -1,
       After::GoesOn},
      {{0, 316, "Market depth data has been HALTED. Please re-subscribe."},
       "Market depth data has been HALTED. Please re-subscribe.",
       1,
       After::DepthEnds},
      {{15, 317, "reset"}, "reset", 1, After::GoesOn},
      {{15, 309, "max"}, "max", 1, After::DepthEnds},
      {{15, 2152, "a:b:c"}, "a:b:c", 1, After::GoesOn},
      {{15, 10197, "competing"}, "competing", 2, After::GoesOn},
      {{15, 10190, "tick limit"}, "tick limit", 2, After::TicksEnd},
      {{15, 1101, "data lost"}, "data lost", -1, After::AllEnd},
      {{15, 1100, "lost"}, "lost", -1, After::GoesOn},
  };
  for (const NoticeCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.step.rows) + ":" + std::to_string(k.step.code));
    SimOptions o = test_options();
    o.faults.notices = {k.step};
    SimServer sim(o);
    TestClient c(sim.port());
    c.connect(1);
    c.send(tick_request(2, "ABAT"));  // first, so that it is there before any depth row
    c.send(depth_request(1, "ABAT", 10));
    Stream s;
    const auto notice = read_until_error(c, k.id, s, k.step.code);
    EXPECT_EQ(notice.text, k.text);
    EXPECT_EQ(s.rows, k.step.rows) << "right after that many rows";
    EXPECT_TRUE(s.notices.empty()) << s.notices[0].code;
    check_after_notice(sim, c, k.after);
  }
}

TEST(SimNotices, StepsFireInOrderRepeatedOncePerConnection) {
  SimOptions o = test_options();
  o.faults.notices = {{3, 2110, "zero"}, {5, 2119, "one"}, {5, 2119, "two"}};
  o.faults.notice_repeat = 3;
  SimServer sim(o);
  for (const int client_id : {1, 2}) {
    SCOPED_TRACE(client_id);
    TestClient c(sim.port());
    c.connect(client_id);
    c.send(depth_request(1, "ABAT", 10));
    std::vector<std::pair<int, std::string>> seen;  // (rows before it, text)
    Stream s;
    while (s.rows < 200) {
      const Item item = c.next();
      ASSERT_EQ(item.got, Got::Message) << item.error;
      if (s.take(item.message)) continue;
      const auto* err = std::get_if<wire::ErrMsg>(&item.message);
      ASSERT_TRUE(err) << "variant " << item.message.index();
      EXPECT_EQ(err->id, -1);
      seen.emplace_back(s.rows, err->text);
    }
    const std::vector<std::pair<int, std::string>> expected{{3, "zero"}, {3, "zero"}, {3, "zero"},
                                                            {5, "one"},  {5, "one"},  {5, "one"},
                                                            {5, "two"},  {5, "two"},  {5, "two"}};
    EXPECT_EQ(seen, expected);
  }
}

// A peer's text goes out as given: not \uXXXX-escaped as TWS would, invalid UTF-8 included.
TEST(SimNotices, TextBytesGoOutUnchanged) {
  const std::string hostile = "\x1b[31m\xff\xfe\\u0041\x07:end";
  SimOptions o = test_options();
  o.faults.notices = {{0, 2104, hostile}};
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT", 10));
  for (;;) {
    const auto fields = c.next_fields();
    ASSERT_TRUE(fields) << "no notice";
    if ((*fields)[0] != "4") continue;
    ASSERT_GE(fields->size(), 4u);
    EXPECT_EQ((*fields)[1], "-1");
    EXPECT_EQ((*fields)[2], "2104");
    EXPECT_EQ((*fields)[3], hostile);
    break;
  }
}

}  // namespace
}  // namespace varnel::sim::test
