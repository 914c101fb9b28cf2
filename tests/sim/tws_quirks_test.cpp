// What an older or a hostile TWS may send, on 127.0.0.1: frames before the handshake reply, and
// texts of any bytes in contract details and depth rows; and the heartbeat of a quiet market.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "sim_fixture.hpp"

namespace varnel::sim::test {
namespace {

TEST(SimHandshake, FramesBeforeTheReplyAreNotOneAndTheSessionGoesOn) {
  SimOptions o = test_options();
  o.faults.frames_before_handshake = 2;
  SimServer sim(o);
  TestClient c(sim.port());
  c.hello(176, 200);
  for (int i = 0; i < 2; ++i) {
    // Fields are read raw here because next() would decode with the version, which is still unset
    // before the reply.
    const auto fields = c.next_fields();
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, (std::vector<std::string>{"4", "2", "-1", "2104",
                                                 "Market data farm connection is OK:usfarm"}));
  }
  // read_reply() takes the next frame as the reply and skips none, so both early frames must be
  // consumed first. For the same reason connect() cannot be used here.
  const auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->server_version, 200);
  c.start_api(1);
  EXPECT_EQ(expect<wire::ManagedAccts>(c).accounts, o.account);
  expect<wire::NextValidId>(c);
}

TEST(SimTexts, CompanyNameAndMarketMakerAsGiven) {
  const std::string name = "\x1b]0;pwned\x07<b>ACME</b> \xc3\xa9";  // valid UTF-8
  // A hex escape swallows all hex digits after it; M is not one, so \xfe ends there.
  const std::string maker = "\x1b[2J\xfeMM";                        // not UTF-8
  SimOptions o = test_options();
  o.faults.company_name = name;
  o.faults.market_maker = maker;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  for (const int req_id : {3, 4}) {
    c.send(contract_request(req_id, req_id == 3 ? "ABAT" : "XYZ"));
    EXPECT_EQ(expect<wire::ContractData>(c).long_name, name);
    EXPECT_EQ(expect<wire::ContractDataEnd>(c).req_id, req_id);
  }
  // Waits until both contracts are in the file, as the dump may lag behind the answers.
  const auto dump = sim.dump_when([](const nlohmann::json& d) {
    return d.contains("connections") && d["connections"][0]["contracts"].size() == 2;
  });
  EXPECT_EQ(dump["connections"][0]["contracts"][0]["long_name"], name) << dump.dump(1);

  c.send(depth_request(1, "ABAT", 10));
  std::set<std::string> makers;
  // The set keeps distinct names, so a count of 1 means seen at least once in 500 rows.
  for (int i = 0; i < 500; ++i) makers.insert(expect<wire::MarketDepthL2>(c).market_maker);
  EXPECT_EQ(makers.count(maker), 1u);
  EXPECT_EQ(makers.count("NSDQ"), 0u) << "it takes NSDQ's place";
  // The given name is one of the five, so at least four others must appear.
  EXPECT_GE(makers.size(), 5u) << "the other market makers stay";
}

// A heartbeat must be answered when nothing else is sent.
TEST(SimSession, QuietMarketAnswersCurrentTime) {
  SimOptions o = test_options();
  o.depth_rate = 0;
  o.trade_rate = 0;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT", 5));
  c.send(tick_request(2, "ABAT"));
  Stream s;
  // Reads away what the two subscriptions sent at first, so the 300 ms of silence below measures
  // only what comes later.
  sync(c, s);
  EXPECT_EQ(c.next(300ms).got, Got::Timeout) << "a quiet market";
  c.send(wire::ReqCurrentTime{});
  // Integer division drops the milliseconds, so 5999 ms becomes 5 s; the tolerance of 2 s absorbs
  // a second boundary between the two readings.
  EXPECT_NEAR(static_cast<double>(expect<wire::CurrentTime>(c).time),
              static_cast<double>(now_ms() / 1000), 2.0);
}

}  // namespace
}  // namespace varnel::sim::test
