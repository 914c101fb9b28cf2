// The faults of a trader's day, end to end on 127.0.0.1: stalled sessions, outages with their
// notices, competing sessions, re-subscription after 316, a restart, a silent gateway, bad
// positions, long texts, and the simulator's own bounds (queued output, dump writes).

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "market/company.hpp"
#include "sim_fixture.hpp"

namespace varnel::sim::test {
namespace {

// ---------------------------------------------------------------- sessions that hang

struct StallCase {
  const char* name;
  // Each case sets one of the two counts to 1, so the first connection stalls and the second is
  // served as usual.
  int stall_handshake;
  int stall_after_start_api;
};

TEST(SimFaults, StalledConnectionsGetNothingStayOpenAndTheNextIsServed) {
  const StallCase cases[] = {{"in the handshake", 1, 0}, {"after START_API", 0, 1}};
  for (const StallCase& k : cases) {
    SCOPED_TRACE(k.name);
    SimOptions o = test_options();
    o.faults.stall_handshake = k.stall_handshake;
    o.faults.stall_after_start_api = k.stall_after_start_api;
    SimServer sim(o);
    TestClient stalled(sim.port());
    stalled.hello(176, 200);
    // A connection stalled in the handshake gets no reply, so only the other case reads one. There
    // the time request gives the server something to answer, which makes the silence that follows
    // meaningful.
    if (k.stall_after_start_api > 0) {
      ASSERT_TRUE(stalled.read_reply());
      stalled.start_api(7);
      stalled.send(wire::ReqCurrentTime{});
    }
    EXPECT_EQ(stalled.next(500ms).got, Got::Timeout);  // nothing, and no close either
    TestClient next(sim.port());
    // In the second case the stalled connection has already sent id 7 in its START_API, so this
    // connect would fail if a stalled session held on to its id.
    next.connect(7);  // the same client id is free
    // Looks once more, because serving the second connection must not release the output of the
    // first.
    EXPECT_EQ(stalled.next(100ms).got, Got::Timeout);
  }
}

TEST(SimFaults, NoContractDetailsLeavesRequestsUnanswered) {
  SimOptions o = test_options();
  o.faults.no_contract_details = true;
  o.unknown_symbols = {"NOPE"};
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(contract_request(3, "ABAT"));
  c.send(contract_request(4, "NOPE"));  // not even the 200
  c.send(wire::ReqCurrentTime{});
  expect<wire::CurrentTime>(c);  // answered in order: nothing came for 3 and 4
  // The extra wait catches an answer that comes late, after the reply to the time request.
  EXPECT_EQ(c.next(300ms).got, Got::Timeout);
}

// ---------------------------------------------------------------- outages

struct OutageCase {
  const char* name;
  // A count of 0 leaves that outage off, so each case sets either this one or farm_broken_after.
  // Both are compared with depth rows: the test expects exactly 40 before the notice.
  int connectivity_lost_after;
  // The code that ends a connectivity outage: after 1102 the streams go on, after 1101 they are
  // over. The farm case ends with 2104 whatever stands here.
  int connectivity_back;
  int farm_broken_after;
  int lost_code;
  std::string lost_text;
  int back_code;
  std::string back_text;
};

constexpr int kPauseMs = 300;

// After the outage's end: the streams go on with the same ids up to their 316, with no second
// outage on the connection.
void check_streams_go_on(SimServer& sim, TestClient& c, Stream& s, const OutageCase& k) {
  // Taken after the end of the outage, so the growth checked below can only come from ticks sent
  // since then.
  const std::size_t ticks_before = s.ticks.size();
  EXPECT_EQ(read_until_error(c, 1, s, 316).code, 316);
  // The total runs across the outage: 40 rows before it and 110 after it make the 150 set in
  // end_depth_after. A row lost or sent twice around the pause would change the sum.
  EXPECT_EQ(s.rows, 150);
  EXPECT_GT(s.ticks.size(), ticks_before);
  for (const auto& t : s.ticks) EXPECT_EQ(t.req_id, 2);
  // The notice of the first outage was returned by read_until_error in the caller, so its code
  // among the gathered notices would mean a second outage.
  for (const auto& n : s.notices) EXPECT_NE(n.code, k.lost_code) << "once per connection";
  // The client can read the 316 before the dump shows the end of the stream, so the comparison
  // waits for that state.
  const auto dump = sim.dump_when(stream_in_state(1, "depth", 1, "ended"));
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry) << dump.dump(1);
  expect_same_book(s.book, *entry);
}

// After 1101: the old streams are over, and new requests (same or new ids) are served afresh.
void check_streams_dropped(SimServer& sim, TestClient& c, Stream& s) {
  // The counts are taken before sync and compared after it: a row or tick still coming from the
  // old streams would raise them.
  const int rows = s.rows;
  const std::size_t ticks = s.ticks.size();
  sync(c, s);
  EXPECT_EQ(s.rows, rows);
  EXPECT_EQ(s.ticks.size(), ticks);
  EXPECT_EQ(c.next(300ms).got, Got::Timeout);
  // Both streams must be marked as ended even though the client was sent no 316 for the depth
  // stream; the 1101 alone finishes them.
  const auto dump = sim.dump_when([](const nlohmann::json& d) {
    return stream_in_state(1, "depth", 1, "ended")(d) && stream_in_state(1, "ticks", 2, "ended")(d);
  });
  // This has to be looked up before id 1 is requested again below, because find_stream gives the
  // latest stream of an id.
  const auto* depth = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(depth) << dump.dump(1);
  expect_same_book(s.book, *depth);

  // One request reuses an id of a dropped stream and the other takes a new one, so both ways of
  // subscribing again are covered.
  c.send(depth_request(1, "ABAT", 10));
  c.send(tick_request(5, "ABAT"));
  const auto first = expect<wire::MarketDepthL2>(c);
  EXPECT_EQ(first.req_id, 1);
  // An insert (operation 0) at position 0 shows a book built from the start, not updates
  // continuing the old one.
  EXPECT_EQ(first.position, 0);
  EXPECT_EQ(first.operation, 0);
  // Depth rows arrive in between and are passed over. The loop cannot hang: a timeout or a close
  // is not a Message and fails the assertion.
  bool tick = false;
  while (!tick) {
    const Item item = c.next();
    ASSERT_EQ(item.got, Got::Message);
    if (const auto* t = std::get_if<wire::TickByTick>(&item.message)) tick = t->req_id == 5;
  }
}

TEST(SimFaults, OutagesPauseEveryStreamBetweenTheirNotices) {
  const OutageCase cases[] = {
      {"1100 then 1102", 40, 1102, 0, 1100,
       "Connectivity between IB and Trader Workstation has been lost.", 1102,
       "Connectivity between IB and Trader Workstation has been restored - data maintained."},
      {"1100 then 1101", 40, 1101, 0, 1100,
       "Connectivity between IB and Trader Workstation has been lost.", 1101,
       "Connectivity between IB and Trader Workstation has been restored - data lost."},
      {"2103 then 2104", 0, 1102, 40, 2103, "Market data farm connection is broken:usfarm", 2104,
       "Market data farm connection is OK:usfarm"},
  };
  for (const OutageCase& k : cases) {
    SCOPED_TRACE(k.name);
    SimOptions o = test_options();
    o.faults.connectivity_lost_after = k.connectivity_lost_after;
    o.faults.connectivity_back = k.connectivity_back;
    o.faults.farm_broken_after = k.farm_broken_after;
    o.faults.pause_ms = kPauseMs;
    // Gives the streams that survive an outage a definite end to read up to. In the 1101 case the
    // first depth stream is dropped at 40 rows and does not get there.
    o.faults.end_depth_after = 150;
    SimServer sim(o);
    TestClient c(sim.port());
    c.connect(1);
    c.send(depth_request(1, "ABAT", 10));
    c.send(tick_request(2, "ABAT"));
    Stream s;
    // Outage notices belong to no request and carry id -1. Rows and ticks read on the way are
    // gathered in s, which is shared by all later steps of the case.
    const auto lost = read_until_error(c, -1, s, k.lost_code);
    EXPECT_EQ(lost.text, k.lost_text);
    EXPECT_EQ(s.rows, 40);
    // The counts at the lost notice are kept and compared once the second notice has come, so
    // anything sent between the two would show.
    const int rows = s.rows;
    const std::size_t ticks = s.ticks.size();
    const auto back = read_until_error(c, -1, s, k.back_code);
    EXPECT_EQ(back.text, k.back_text);
    EXPECT_EQ(s.rows, rows) << "no rows during the outage";
    EXPECT_EQ(s.ticks.size(), ticks) << "no ticks during the outage";
    // Uses the times stamped in the two notices, so a slow reader does not distort the result. One
    // millisecond of slack is allowed: with a pause of 300, a difference of 299 passes and 298
    // fails.
    EXPECT_GE(back.error_time_ms - lost.error_time_ms, kPauseMs - 1);
    if (k.back_code == 1101) {
      check_streams_dropped(sim, c, s);
    } else {
      check_streams_go_on(sim, c, s, k);
    }
  }
}

TEST(SimFaults, CompetingSessionPausesEachTickStreamOnce) {
  SimOptions o = test_options();
  o.faults.competing_session_after = 10;
  // The end of a tick stream is reported with the same code and text as the pause, so the two can
  // be told apart only by their order: the first 10197 is the pause, the second the end.
  o.faults.end_trades_after = 30;
  o.faults.pause_ms = kPauseMs;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(tick_request(2, "ABAT"));
  c.send(tick_request(3, "XYZ"));
  struct Seen {
    std::vector<wire::TickByTick> ticks;
    std::vector<wire::ErrMsg> errors;
    std::int64_t resumed_ms = 0;  // when the first tick after the pause arrived
  };
  std::map<int, Seen> seen;
  int ended = 0;
  while (ended < 2) {
    const Item item = c.next();
    ASSERT_EQ(item.got, Got::Message) << item.error;
    if (const auto* t = std::get_if<wire::TickByTick>(&item.message)) {
      Seen& x = seen[t->req_id];
      // One error and no time yet means this is the first tick after the pause. Zero stands for
      // "not resumed", so later ticks leave the value alone.
      if (x.errors.size() == 1 && x.resumed_ms == 0) x.resumed_ms = now_ms();
      x.ticks.push_back(*t);
    } else if (const auto* e = std::get_if<wire::ErrMsg>(&item.message)) {
      Seen& x = seen[e->id];
      EXPECT_EQ(e->code, 10197);
      EXPECT_EQ(e->text, "No market data during competing session");
      // Evaluated before the error is stored, so an empty list means the pause, due after 10
      // ticks, and a filled one means the end, due after 30 in total.
      EXPECT_EQ(x.ticks.size(), x.errors.empty() ? 10u : 30u);
      x.errors.push_back(*e);
      // Counts each stream once, at its second error, so the loop runs until both have ended, in
      // whichever order.
      if (x.errors.size() == 2) ++ended;
    }
  }
  for (const auto& [req_id, x] : seen) {
    SCOPED_TRACE(req_id);
    // Also catches errors under an unexpected id: one with id -1 would have made an entry of its
    // own in the map, holding a single error.
    ASSERT_EQ(x.errors.size(), 2u);
    // The earlier time is the server's stamp in the notice and the later one the test's own
    // now_ms() reading.
    EXPECT_GE(x.resumed_ms - x.errors[0].error_time_ms, kPauseMs - 1);
  }
  const auto dump = sim.dump_when(stream_in_state(1, "ticks", 3, "ended"));
  const auto* entry = find_stream(dump, 1, "ticks", 3);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["ticks_sent"], 30);
}

// ---------------------------------------------------------------- 316 and re-subscription

TEST(SimFaults, ResubscriptionAfter316IsServedFromPositionZero) {
  SimOptions o = test_options();
  // With a limit of one, the second and third requests of the loop are accepted only if the stream
  // before them has released its place when it ended.
  o.max_depth_requests = 1;
  o.faults.end_depth_after = 20;
  o.faults.end_depth_count = 2;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  // The same id twice, then a new id: only the first two streams of the run get the 316, and an
  // ended stream no longer counts towards the limit of one.
  for (const int req_id : {1, 1, 5}) {
    SCOPED_TRACE(req_id);
    c.send(depth_request(req_id, "ABAT", 10));
    // The first message must already be a row; a refusal would arrive as an error message and fail
    // here.
    const auto first = expect<wire::MarketDepthL2>(c);
    EXPECT_EQ(first.req_id, req_id);
    EXPECT_EQ(first.position, 0);
    EXPECT_EQ(first.operation, 0);
    Stream s;
    // This row was read outside the Stream and has to be handed over, or the count would stop at
    // 19 and the book would lack its first entry.
    s.take(first);
    if (req_id == 1) {
      EXPECT_EQ(read_until_error(c, 1, s, 316).code, 316);
      EXPECT_EQ(s.rows, 20);
      const auto dump = sim.dump_when(stream_in_state(1, "depth", 1, "ended"));
      const auto* entry = find_stream(dump, 1, "depth", 1);  // the latest stream of id 1
      ASSERT_TRUE(entry) << dump.dump(1);
      expect_same_book(s.book, *entry);
      continue;
    }
    // A hundred rows is five times the 20 at which the earlier two streams were cut, so passing it
    // shows that the fault has run out.
    while (s.rows < 100) {
      const Item item = c.next();
      ASSERT_EQ(item.got, Got::Message) << item.error;
      ASSERT_TRUE(s.take(item.message)) << "only rows, no 316, variant " << item.message.index();
    }
  }
  // Stream 5 is still running and takes up the only place, so this request must be refused with
  // 309. Rows of stream 5 may still arrive before that error.
  c.send(depth_request(6, "ABAT"));
  Stream s;
  EXPECT_EQ(read_until_error(c, 6, s).code, 309);
}

// ---------------------------------------------------------------- restart and silence

TEST(SimFaults, RestartClosesEverythingRefusesThenServesOnTheSamePort) {
  SimOptions o = test_options();
  o.faults.restart_after = 30;
  o.faults.restart_down_s = 1.5;
  SimServer sim(o);
  const auto port = sim.port();
  TestClient streaming(port);
  streaming.connect(1);
  TestClient idle(port);
  idle.connect(2);
  streaming.send(depth_request(1, "ABAT"));
  int rows = 0;
  // Only one depth stream feeds this connection, so each message counts as a row. A timeout
  // instead of the close fails the assertion and ends the loop.
  for (Item item = streaming.next(); item.got != Got::Eof; item = streaming.next()) {
    ASSERT_EQ(item.got, Got::Message) << item.error;
    ++rows;
  }
  EXPECT_EQ(rows, 30);  // what was queued went out before the close
  EXPECT_TRUE(idle.wait_eof());
  // The constructor connects, so a refused port shows up as an exception. This has to run soon
  // after the closes above, within the 1.5 s the server stays down.
  EXPECT_THROW(TestClient{port}, boost::system::system_error) << "refused while down";

  std::unique_ptr<TestClient> again;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!again && std::chrono::steady_clock::now() < deadline) {
    try {
      // An exception means the port is still refused, so the attempt is repeated every 50 ms until
      // it succeeds or 10 s have passed.
      again = std::make_unique<TestClient>(port);
    } catch (const boost::system::system_error&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(again) << "the port never came back";
  again->connect(1);  // the old session's id was freed
  again->send(depth_request(1, "ABAT"));
  // A second restart would close the connection at row 30, so reading 100 rows proves there is
  // none.
  for (int i = 0; i < 100; ++i) expect<wire::MarketDepthL2>(*again);  // once per run

  const auto dump = sim.dump();
  // At least two, because the new connection may or may not be in the dump already; the checks
  // below need only the first two.
  ASSERT_GE(dump["connections"].size(), 2u) << dump.dump(1);
  EXPECT_EQ(dump["connections"][0]["open"], false);
  EXPECT_EQ(dump["connections"][1]["open"], false);
  // A stream cut off by the close of its connection is "disconnected", unlike one finished by a
  // 316 or an 1101, which is "ended".
  EXPECT_EQ(dump["connections"][0]["depth"][0]["state"], "disconnected");
  EXPECT_EQ(dump["connections"][0]["depth"][0]["rows_sent"], 30);
}

TEST(SimFaults, SilentConnectionSendsNothingButKeepsReading) {
  SimOptions o = test_options();
  o.faults.go_silent_after = 30;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT"));
  c.send(tick_request(2, "ABAT"));
  Stream s;
  // Reads until half a second passes without a message. A close would come as something other than
  // a Message and fail the assertion, so the loop is left only by silence on an open socket.
  for (Item item = c.next(500ms); item.got != Got::Timeout; item = c.next(500ms)) {
    ASSERT_EQ(item.got, Got::Message) << item.error;
    EXPECT_TRUE(s.take(item.message)) << "variant " << item.message.index();
  }
  // Ticks are sent on the same connection, yet exactly 30 depth rows arrive: the limit counts
  // rows, not messages.
  EXPECT_EQ(s.rows, 30);
  c.send(wire::ReqCurrentTime{});
  c.send(contract_request(3, "ABAT"));
  EXPECT_EQ(c.next(500ms).got, Got::Timeout) << "no answer, and the socket stays open";
  // Only a reader sees the client go away.
  c.close();
  const auto dump = sim.dump_when([](const nlohmann::json& d) {
    // The test for the key must come first, since operator[] on a const json with a missing key is
    // undefined behaviour.
    return d.contains("connections") && d["connections"][0]["open"] == false;
  });
  ASSERT_TRUE(dump.contains("connections"));
  EXPECT_EQ(dump["connections"][0]["open"], false);
}

// ---------------------------------------------------------------- rows a client must refuse

struct BadRow {
  // Counts bad rows as well as good ones, so the difference between two bad rows can be compared
  // directly with kEvery.
  int index;  // among all rows of the stream
  int position, operation, side;
};

void check_bad_positions(bool smart) {
  constexpr int kNumRows = 10;
  constexpr int kEvery = 5;
  SimOptions o = test_options();
  o.faults.bad_positions = kEvery;
  o.faults.end_depth_after = 200;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  auto req = depth_request(1, "ABAT", kNumRows, smart);
  if (!smart) req.contract.exchange = "ISLAND";
  c.send(req);
  ClientBook book;
  std::vector<BadRow> bad;
  // The loop has no condition of its own: it ends at the 316 that follows row 200, or at a failed
  // assertion when messages stop.
  for (int index = 0;; ++index) {
    const Item item = c.next();
    ASSERT_EQ(item.got, Got::Message) << item.error;
    int position = 0, operation = 0, side = 0;
    if (const auto* r = std::get_if<wire::MarketDepthL2>(&item.message)) {
      position = r->position, operation = r->operation, side = r->side;
      // Only positions 0 to 9 reach the book, as in a client that refuses the others. The bad rows
      // are kept aside for the checks on their pattern.
      if (position >= 0 && position < kNumRows) {
        book.apply(position, operation, side, r->market_maker, r->price, r->size);
      }
    } else if (const auto* p = std::get_if<wire::MarketDepth>(&item.message)) {
      position = p->position, operation = p->operation, side = p->side;
      if (position >= 0 && position < kNumRows) {
        book.apply(position, operation, side, "", p->price, p->size);
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<wire::ErrMsg>(item.message));
      EXPECT_EQ(std::get<wire::ErrMsg>(item.message).code, 316);
      break;
    }
    if (position < 0 || position >= kNumRows) bad.push_back({index, position, operation, side});
  }
  // Sixteen is one full cycle: four positions, times two operations, times two sides. With fewer,
  // some combination would go unchecked.
  ASSERT_GE(bad.size(), 16u);
  // The initial book has 10 - 10 / 4 = 8 rows a side, 16 in all, at indexes 0 to 15. Four more
  // good rows follow, so the first bad one has index 20 or higher.
  EXPECT_GE(bad[0].index, 2 * (kNumRows - kNumRows / 4) + kEvery - 1) << "after the initial book";
  const int positions[] = {-1, kNumRows, kNumRows + 1000, INT_MAX};
  for (std::size_t n = 0; n < bad.size(); ++n) {
    SCOPED_TRACE(n);
    if (n > 0) {
      EXPECT_EQ(bad[n].index - bad[n - 1].index, kEvery);
    }
    // The position changes with each bad row, the operation after every 4 and the side after every
    // 8. For n = 6 this gives position 1010, operation 1, side 1; for n = 13 it gives position 10,
    // operation 1, side 0.
    EXPECT_EQ(bad[n].position, positions[n % 4]);
    EXPECT_EQ(bad[n].operation, (n / 4) % 2 == 0 ? 0 : 1);
    EXPECT_EQ(bad[n].side, (n / 8) % 2 == 0 ? 1 : 0);
  }
  const auto dump = sim.dump_when(stream_in_state(1, "depth", 1, "ended"));
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry);
  expect_same_book(book, *entry);  // the bad rows are not part of the true book
}

TEST(SimFaults, BadPositionsCycleAndLeaveTheTrueBookAlone) {
  for (const bool smart : {true, false}) {
    SCOPED_TRACE(smart ? "smart depth" : "plain depth");
    check_bad_positions(smart);
  }
}

TEST(SimFaults, LongNamesInRowsAndContractDetails) {
  SimOptions o = test_options();
  o.faults.long_names = true;
  o.faults.end_depth_after = 100;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(contract_request(3, "ABAT"));
  std::vector<wire::ContractData> matches;
  // One request yields three matches before the end message. Only the first carries the real
  // contract id; the other two must differ from it and from each other.
  for (int i = 0; i < 3; ++i) matches.push_back(expect<wire::ContractData>(c));
  EXPECT_EQ(expect<wire::ContractDataEnd>(c).req_id, 3);
  const CompanyInfo real = company_for("ABAT");
  EXPECT_EQ(matches[0].con_id, real.con_id);
  EXPECT_NE(matches[1].con_id, real.con_id);
  EXPECT_NE(matches[2].con_id, real.con_id);
  EXPECT_NE(matches[1].con_id, matches[2].con_id);
  for (const auto& m : matches) {
    EXPECT_EQ(m.symbol, "ABAT");
    EXPECT_EQ(m.long_name.size(), 10240u);
    EXPECT_EQ(m.industry.size(), 10240u);
    EXPECT_EQ(m.category.size(), 10240u);
  }
  // rfind with start 0 looks at the beginning only, so this is a prefix test: the long text starts
  // with the real name and is padded to 10240 characters.
  EXPECT_EQ(matches[0].long_name.rfind(real.long_name, 0), 0u);

  c.send(depth_request(1, "ABAT", 10));
  Stream s;
  EXPECT_EQ(read_until_error(c, 1, s, 316).code, 316);
  // The book holds one map from position to row for each side, so the names are checked in the
  // rows left at the end, not in each row received.
  for (const auto& side : s.book.side) {
    for (const auto& [position, row] : side) {
      EXPECT_EQ(row.market_maker.size(), 100u) << row.market_maker;
    }
  }
  const auto dump = sim.dump_when(stream_in_state(1, "depth", 1, "ended"));
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry) << dump.dump(1);
  expect_same_book(s.book, *entry);
  // The dump must hold the long name in full, just as it was sent to the client.
  EXPECT_EQ(dump["connections"][0]["contracts"][0]["long_name"], matches[0].long_name);
}

// ---------------------------------------------------------------- the simulator's own bounds

// A client that subscribes at a high rate and reads nothing: the connection's queue stays below
// its bound, and once the client reads, every row arrives in order.
TEST(SimBounds, StalledReaderDoesNotGrowTheQueue) {
  constexpr int kRows = 300000;
  SimOptions o = test_options();
  o.depth_rate = 1e6;
  o.trade_rate = 1000;
  // A definite last row lets the test count exactly: once the client starts reading, all 300000
  // must come, however long the server had to hold them back.
  o.faults.end_depth_after = kRows;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT", 20));
  c.send(tick_request(2, "ABAT"));
  // The client reads nothing during this second, so its socket buffers fill up and the output then
  // collects in the server's queue, whose peak is read next.
  std::this_thread::sleep_for(1s);
  const std::size_t peak = sim.server().peak_queued_bytes();
  EXPECT_LE(peak, kMaxQueuedBytes);
  EXPECT_GE(peak, kMaxQueuedBytes / 8) << "the queue never filled: the test shows nothing";

  Stream s;
  EXPECT_EQ(read_until_error(c, 1, s, 316).code, 316);
  EXPECT_EQ(s.rows, kRows);
  // Checked again after the backlog has been read, since the queue may have been refilled many
  // times in between.
  EXPECT_LE(sim.server().peak_queued_bytes(), kMaxQueuedBytes);
  const auto dump = sim.dump_when(stream_in_state(1, "depth", 1, "ended"));
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry);
  // Matching books show that the rows arrived complete and in order, as each row changes the book
  // left by those before it.
  expect_same_book(s.book, *entry);
}

// A restart (set off by a reading client) while another client reads nothing: the stalled
// connection is closed within the flush limit, not held open by its full queue; what was still
// queued for it then never arrives.
TEST(SimBounds, StalledReaderDoesNotHoldACloseOpen) {
  SimOptions o = test_options();
  o.depth_rate = 1e6;
  o.trade_rate = 0;
  // Well above what the stalled connection's socket buffers take (about 130 000 rows here).
  o.faults.restart_after = 400000;
  // Far longer than the 3 s sleep below, so the server is still down when the stalled client is
  // drained.
  o.faults.restart_down_s = 30;
  SimServer sim(o);
  // Connects first, so it is connection 1, the one looked up in the dump at the end.
  TestClient stalled(sim.port());
  stalled.connect(1);
  stalled.send(depth_request(1, "ABAT", 20));
  std::this_thread::sleep_for(1s);
  ASSERT_GE(sim.server().peak_queued_bytes(), kMaxQueuedBytes / 8) << "its queue is full";

  TestClient reading(sim.port());
  reading.connect(2);
  reading.send(depth_request(1, "ABAT", 20));
  // Reading up to the close is what drives this stream to the 400000 rows that set off the
  // restart; the stalled one cannot get that far.
  EXPECT_TRUE(reading.wait_eof(30s));
  std::this_thread::sleep_for(3s);  // past the 2 s flush limit
  int received = 0;
  // Drains what had already reached the socket buffers. Whatever ends it, a close or an error, is
  // accepted here, as only the number of messages matters.
  for (Item item = stalled.next(); item.got == Got::Message; item = stalled.next()) ++received;
  const auto dump = sim.dump();
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry) << dump.dump(1);
  EXPECT_EQ((*entry)["state"], "disconnected");
  // rows_sent includes rows that were still queued at the close, so the client must have received
  // fewer.
  EXPECT_LT(received, (*entry)["rows_sent"].get<int>());
}

// Forty streams ending within milliseconds: a couple of dump writes, not forty.
TEST(SimBounds, DumpWritesAreCoalesced) {
  constexpr int kStreams = 40;
  SimOptions o = test_options();
  o.depth_rate = 0;
  // The limit is raised to the number of streams, so that none of them is refused with 309.
  o.max_depth_requests = kStreams;
  // Each stream ends after its first row, so forty changes of state follow one another closely.
  o.faults.end_depth_after = 1;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  // The clock starts before the first count is taken, so the elapsed time covers all the writes
  // being counted.
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t writes_before = sim.server().dump_writes();
  for (int id = 1; id <= kStreams; ++id) c.send(depth_request(id, "ABAT"));
  // The count goes up only on an error message; the row that comes before each 316 is read and
  // passed over.
  for (int ended = 0; ended < kStreams;) {
    const Item item = c.next();
    ASSERT_EQ(item.got, Got::Message) << item.error;
    if (const auto* e = std::get_if<wire::ErrMsg>(&item.message)) {
      EXPECT_EQ(e->code, 316);
      ++ended;
    }
  }
  // Waits for all forty streams, because a dump written in the middle of the burst may show only
  // some of them as ended.
  const auto dump = sim.dump_when([](const nlohmann::json& d) {
    for (int id = 1; id <= kStreams; ++id) {
      if (!stream_in_state(1, "depth", id, "ended")(d)) return false;
    }
    return true;
  });
  ASSERT_TRUE(stream_in_state(1, "depth", kStreams, "ended")(dump)) << dump.dump(1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::int64_t writes = sim.server().dump_writes() - writes_before;
  EXPECT_GE(writes, 1);
  // Allows one write per full 100 ms plus two. The division of durations gives a whole number:
  // after 350 ms it is 3, so up to 5 writes pass.
  EXPECT_LE(writes, 2 + elapsed / std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace varnel::sim::test
