// --tape-pacing on 127.0.0.1: one served tick-by-tick request per symbol per interval over the
// whole server; the others are ignored without a word, keep their ids and show in the dump.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "sim_fixture.hpp"

namespace varnel::sim::test {
namespace {

// Reads until a tick of `req_id` arrives, collecting the rest in `s`.
void read_until_tick(TestClient& c, int req_id, Stream& s) {
  for (;;) {
    const Item item = c.next();
    ASSERT_EQ(item.got, Got::Message) << "no tick for " << req_id << ": " << item.error;
    if (s.take(item.message)) {
      if (!s.ticks.empty() && s.ticks.back().req_id == req_id) return;
    } else if (const auto* err = std::get_if<wire::ErrMsg>(&item.message)) {
      s.notices.push_back(*err);
    }
  }
}

int ticks_of(const Stream& s, int req_id) {
  int n = 0;
  for (const auto& t : s.ticks) n += t.req_id == req_id;
  return n;
}

// (req_id, paced) of a connection's tick-by-tick entries in the dump, in request order.
std::vector<std::pair<int, bool>> tick_entries(const nlohmann::json& dump, int client_id) {
  std::vector<std::pair<int, bool>> entries;
  for (const auto& c : dump["connections"]) {
    if (c["client_id"] != client_id) continue;
    for (const auto& t : c["ticks"]) entries.emplace_back(t["req_id"], t["paced"]);
  }
  return entries;
}

TEST(SimTape, OneServedRequestPerSymbolPerIntervalOverAllConnections) {
  SimOptions o = test_options();
  o.faults.tape_pacing_s = 1.0;
  SimServer sim(o);
  TestClient a(sim.port());
  a.connect(1);
  TestClient b(sim.port());
  b.connect(2);
  Stream sa, sb;
  const auto start = std::chrono::steady_clock::now();
  a.send(tick_request(1, "ABAT"));
  read_until_tick(a, 1, sa);
  a.send(tick_request(2, "ABAT"));  // the same connection, at once
  b.send(tick_request(1, "ABAT"));  // another connection
  b.send(tick_request(3, "XYZ"));   // another symbol: its own interval
  read_until_tick(b, 3, sb);

  // 0.6 s after the served request: ignored. 1.3 s after it it is served, though only 0.7 s
  // after the ignored one: an ignored request does not restart the interval.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(600));
  a.send(tick_request(4, "ABAT"));
  std::this_thread::sleep_until(start + std::chrono::milliseconds(1300));
  a.send(tick_request(5, "ABAT"));
  read_until_tick(a, 5, sa);
  sync(a, sa);
  sync(b, sb);
  EXPECT_EQ(ticks_of(sa, 2), 0);
  EXPECT_EQ(ticks_of(sa, 4), 0);
  EXPECT_EQ(ticks_of(sb, 1), 0);
  EXPECT_TRUE(sa.notices.empty()) << "ignored without a word: " << sa.notices[0].code;
  EXPECT_TRUE(sb.notices.empty()) << "ignored without a word: " << sb.notices[0].code;

  sim.stop();  // writes the dump
  const auto dump = sim.dump();
  using Entries = std::vector<std::pair<int, bool>>;
  EXPECT_EQ(tick_entries(dump, 1), (Entries{{1, false}, {2, true}, {4, true}, {5, false}}));
  EXPECT_EQ(tick_entries(dump, 2), (Entries{{1, true}, {3, false}}));
  const auto* ignored = find_stream(dump, 1, "ticks", 4);
  ASSERT_TRUE(ignored) << dump.dump(1);
  EXPECT_EQ((*ignored)["ticks_sent"], 0);
  EXPECT_EQ((*ignored)["state"], "disconnected");
}

TEST(SimTape, IgnoredRequestHoldsItsIdUntilItsQuietCancel) {
  SimOptions o = test_options();
  o.depth_rate = 0;
  o.faults.tape_pacing_s = 60;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  Stream s;
  c.send(tick_request(1, "ABAT"));
  read_until_tick(c, 1, s);
  c.send(tick_request(2, "ABAT"));  // ignored
  c.send(depth_request(2, "XYZ"));  // its id is taken
  EXPECT_EQ(read_until_error(c, 2, s).code, 322);
  c.send(wire::CancelTickByTickData{2});  // taken without a word
  sync(c, s);
  EXPECT_TRUE(s.notices.empty()) << s.notices[0].code;
  c.send(wire::CancelTickByTickData{2});  // now an unknown id
  EXPECT_EQ(read_until_error(c, 2, s).code, 300);
  c.send(depth_request(2, "XYZ"));  // the id is free again
  for (bool served = false; !served;) {
    const Item item = c.next();
    ASSERT_EQ(item.got, Got::Message) << item.error;
    ASSERT_FALSE(std::holds_alternative<wire::ErrMsg>(item.message));
    if (const auto* row = std::get_if<wire::MarketDepthL2>(&item.message)) {
      served = row->req_id == 2;
    }
  }
  EXPECT_EQ(ticks_of(s, 2), 0);

  const auto dump = sim.dump_when(stream_in_state(1, "ticks", 2, "cancelled"));
  const auto* ignored = find_stream(dump, 1, "ticks", 2);
  ASSERT_TRUE(ignored) << dump.dump(1);
  EXPECT_EQ((*ignored)["state"], "cancelled");
  EXPECT_EQ((*ignored)["paced"], true);
}

}  // namespace
}  // namespace varnel::sim::test
