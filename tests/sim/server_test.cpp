// The simulator end to end on 127.0.0.1, spoken to through the wire codec: session start,
// version negotiation, client ids, the three requests, cancels and the faults of one stream
// (faults_test.cpp has outages, stalls, restarts and the simulator's bounds).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <variant>

#include "market/company.hpp"
#include "sim_fixture.hpp"

namespace varnel::sim::test {
namespace {

using ::testing::HasSubstr;

// "yyyymmdd hh:mm:ss UTC"
bool looks_like_connection_time(const std::string& t) {
  // 'd' stands for a digit and every other character for itself: "20261216 14:30:00 UTC" fits with
  // its 21 characters, while a one-digit hour fails on length.
  const std::string shape = "dddddddd dd:dd:dd UTC";
  if (t.size() != shape.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The cast is needed because `std::isdigit` is undefined for a negative `char`.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- session start

TEST(SimSession, HandshakeThenAccountsIdAndFarmNotices) {
  SimServer sim(test_options());
  TestClient c(sim.port());
  // The client offers versions 176 to 200. The server answers with the one it chose and the
  // connection time, before any API message.
  c.hello(176, 200);
  const auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->server_version, 200);
  EXPECT_TRUE(looks_like_connection_time(reply->connection_time)) << reply->connection_time;
  c.start_api(1100);
  EXPECT_EQ(expect<wire::ManagedAccts>(c).accounts, "DU1234567");
  EXPECT_EQ(expect<wire::NextValidId>(c).order_id, 1);
  // The three notices are expected in this order, right after the next valid id. Their id is -1
  // because they belong to no request.
  const std::pair<int, const char*> notices[] = {
      {2104, "Market data farm connection is OK:usfarm"},
      {2106, "HMDS data farm connection is OK:ushmds"},
      {2158, "Sec-def data farm connection is OK:secdefnj"}};
  for (const auto& [code, text] : notices) {
    const auto e = expect<wire::ErrMsg>(c);
    EXPECT_EQ(e.id, -1);
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.text, text);
    // Milliseconds here, seconds for CurrentTime below; both allow a minute between the server's
    // stamp and the check.
    EXPECT_NEAR(static_cast<double>(e.error_time_ms), static_cast<double>(now_ms()), 60000.0);
  }
  c.send(wire::ReqCurrentTime{});
  EXPECT_NEAR(static_cast<double>(expect<wire::CurrentTime>(c).time),
              static_cast<double>(now_ms() / 1000), 60.0);
}

// One negotiation: the client's range, the server's maximum and the version both must end up with.
struct VersionCase {
  int client_min, client_max, server_version;
  int expected;  // 0: the server closes without a reply
};

// Negotiates, then reads a session start and a contract answer. Decoding them checks that both
// sides use the agreed version for the messages that follow, not just in the reply.
void check_versions(const VersionCase& v) {
  SimOptions o = test_options();
  o.server_version = v.server_version;
  SimServer sim(o);
  TestClient c(sim.port());
  c.hello(v.client_min, v.client_max);
  const auto reply = c.read_reply();
  // With no common version there is no session, so the rest of the exchange is skipped.
  if (v.expected == 0) {
    EXPECT_FALSE(reply);
    return;
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->server_version, v.expected);
  c.start_api(1);
  expect<wire::ManagedAccts>(c);
  expect<wire::NextValidId>(c);
  // The layouts that change inside the window decode at the negotiated version.
  const auto farm = expect<wire::ErrMsg>(c);
  EXPECT_EQ(farm.code, 2104);
  EXPECT_EQ(farm.text, "Market data farm connection is OK:usfarm");
  // Checked both ways: the error time must be set from version 194 on and must be absent, read as
  // 0 or less, below it. At 193 a filled time would fail too.
  EXPECT_EQ(farm.error_time_ms > 0, v.expected >= 194);
  // The other two farm notices have to be read off before the contract answer can be the next
  // message.
  expect<wire::ErrMsg>(c);
  expect<wire::ErrMsg>(c);
  c.send(contract_request(3, "ABAT"));
  const auto cd = expect<wire::ContractData>(c);
  EXPECT_EQ(cd.long_name, company_for("ABAT").long_name);
  EXPECT_EQ(cd.industry, company_for("ABAT").industry);
  EXPECT_EQ(cd.category, company_for("ABAT").category);
  EXPECT_EQ(cd.con_id, company_for("ABAT").con_id);
  EXPECT_EQ(expect<wire::ContractDataEnd>(c).req_id, 3);
}

// Socket tests loop over their tables (rather than TEST_P) so that their names start with "Sim".
TEST(SimSession, NegotiatesTheLowerMaximumOrCloses) {
  // The result is the smaller maximum: 100..193 against 200 gives 193. It must also reach the
  // client's minimum, so 195..200 against 193 closes. 100..150 against 200 closes as well,
  // although 150 is in the client's range; the lowest version agreed on in this table is 176.
  const VersionCase cases[] = {
      {176, 200, 200, 200}, {176, 200, 193, 193}, {100, 193, 200, 193},  // like @stoqey/ib
      {176, 176, 200, 176}, {176, 200, 176, 176}, {176, 185, 200, 185},
      {100, 150, 200, 0},   {195, 200, 193, 0},
  };
  for (const VersionCase& v : cases) {
    SCOPED_TRACE(::testing::Message() << "client v" << v.client_min << ".." << v.client_max
                                      << ", server " << v.server_version);
    check_versions(v);
  }
}

TEST(SimSession, GarbageRequestGets320AndTheConnectionStays) {
  SimServer sim(test_options());
  TestClient c(sim.port());
  c.connect(1);
  // Four length bytes saying 5, then the five bytes "10", NUL, "x", NUL. The length 9 is passed
  // because the text holds NULs and would otherwise end at the first. The literal is split so that
  // "10" is not read as more hex digits of \x05.
  c.send_raw(
      std::string("\0\0\0\x05"
                  "10\0x\0",
                  9));  // REQ_MKT_DEPTH with a bad version field
  const auto e = expect<wire::ErrMsg>(c);
  EXPECT_EQ(e.code, 320);
  EXPECT_EQ(e.id, -1);
  EXPECT_THAT(e.text, HasSubstr("Error reading request"));
  // An answer to a well-formed request shows that the server skipped just the bad frame and still
  // finds the start of the next one.
  c.send(wire::ReqCurrentTime{});
  expect<wire::CurrentTime>(c);
}

// ---------------------------------------------------------------- client ids

TEST(SimClientIds, TakenIdGets326ThenCloseAndIsFreedByDisconnect) {
  SimServer sim(test_options());
  TestClient first(sim.port());
  first.connect(5);
  TestClient second(sim.port());
  second.hello(176, 200);
  ASSERT_TRUE(second.read_reply());  // the handshake itself is not affected
  second.start_api(5);
  const auto e = expect<wire::ErrMsg>(second);
  EXPECT_EQ(e.id, -1);
  EXPECT_EQ(e.code, 326);
  EXPECT_EQ(e.text,
            "Unable to connect as the client id is already in use. Retry with a unique client id.");
  // The refusal is the last message: the server closes right after it, and the client need not.
  EXPECT_EQ(second.next().got, Got::Eof);

  first.send(wire::ReqCurrentTime{});
  expect<wire::CurrentTime>(first);  // the holder is unaffected
  first.close();
  bool reconnected = false;
  // The server notices the closed socket in its own time, so the id may still be taken for a
  // moment. Up to 40 attempts with 50 ms between them allow about two seconds. Each needs a new
  // connection, since a refused one is closed.
  for (int attempt = 0; attempt < 40 && !reconnected; ++attempt) {
    TestClient third(sim.port());
    third.hello(176, 200);
    ASSERT_TRUE(third.read_reply());
    third.start_api(5);
    const Item item = third.next();
    ASSERT_EQ(item.got, Got::Message);
    // The first message after start_api decides: the account list means the id was accepted,
    // anything else means try again.
    reconnected = std::holds_alternative<wire::ManagedAccts>(item.message);
    if (!reconnected) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(reconnected);
}

// A fault plan for client ids and a sequence of connections with the outcome of each. The order of
// `attempts` matters, because `taken_first` depends on which ids came before.
struct TakenCase {
  std::vector<std::int32_t> taken;
  int taken_first;
  std::vector<std::pair<int, bool>> attempts;  // client id, expected to get in
};

// Tries the ids one after another against a single server, so what it remembers of earlier
// attempts counts for the later ones.
void check_taken(const TakenCase& t) {
  SimOptions o = test_options();
  o.faults.taken_client_ids = t.taken;
  o.faults.taken_first_ids = t.taken_first;
  SimServer sim(o);
  // Keeps the clients alive until the end, so an admitted one stays connected while the next ids
  // are tried.
  std::vector<std::unique_ptr<TestClient>> held;
  for (const auto& [id, gets_in] : t.attempts) {
    auto c = std::make_unique<TestClient>(sim.port());
    c->hello(176, 200);
    ASSERT_TRUE(c->read_reply());
    c->start_api(id);
    const Item item = c->next();
    ASSERT_EQ(item.got, Got::Message) << id;
    // An admitted id gets the account list first; a refused one gets 326 and then the end of the
    // connection.
    if (gets_in) {
      EXPECT_TRUE(std::holds_alternative<wire::ManagedAccts>(item.message)) << id;
    } else {
      ASSERT_TRUE(std::holds_alternative<wire::ErrMsg>(item.message)) << id;
      EXPECT_EQ(std::get<wire::ErrMsg>(item.message).code, 326) << id;
      EXPECT_EQ(c->next().got, Got::Eof) << id;
    }
    held.push_back(std::move(c));
  }
}

TEST(SimClientIds, FaultPlanDecidesWhichIdsGet326) {
  // With `taken_first` 2, ids 5 and 6 are refused; 5 is refused again without using up another
  // place, and 7 gets in. In the last case 1100 is refused by the list, so the one place is still
  // there for 1101 and 1102 gets in.
  const TakenCase cases[] = {
      {{7, 8}, 0, {{7, false}, {8, false}, {9, true}}},
      {{}, 2, {{5, false}, {6, false}, {5, false}, {7, true}}},
      {{1100}, 1, {{1100, false}, {1101, false}, {1102, true}}},
  };
  for (const TakenCase& t : cases) {
    SCOPED_TRACE(::testing::Message() << t.taken.size() << " listed, first " << t.taken_first);
    check_taken(t);
  }
}

// ---------------------------------------------------------------- depth

TEST(SimDepth, RowsFromSeveralClientsRebuildTheDumpedBooks) {
  SimOptions o = test_options();
  // Ending each stream after a fixed number of rows gives a final book that the client's copy can
  // be compared with.
  o.faults.end_depth_after = 400;
  SimServer sim(o);
  TestClient a(sim.port());
  TestClient b(sim.port());
  a.connect(1);
  b.connect(2);
  a.send(depth_request(1, "ABAT", 10));
  b.send(depth_request(7, "XYZ", 5));
  // Client, request id, rows asked for and client id. The second client's rows wait in its
  // connection while the first one's are read, and both must come out complete.
  for (auto [client, req_id, rows, id] : {std::tuple{&a, 1, 10, 1}, std::tuple{&b, 7, 5, 2}}) {
    Stream s;
    int expected_insert = 0;
    bool initial = true;
    for (int n = 0; n < 400; ++n) {
      Item item = client->next();
      ASSERT_EQ(item.got, Got::Message) << item.error;
      ASSERT_TRUE(std::holds_alternative<wire::MarketDepthL2>(item.message)) << n;
      const auto& r = std::get<wire::MarketDepthL2>(item.message);
      EXPECT_EQ(r.req_id, req_id);
      EXPECT_TRUE(r.is_smart_depth);
      EXPECT_FALSE(r.market_maker.empty());
      EXPECT_GE(r.position, 0);
      EXPECT_LT(r.position, rows);
      EXPECT_GT(r.price, 0);
      EXPECT_GT(r.size, 0);
      // Operation 0 is an insert and side 1 the bids. Until the first update or delete, bid
      // inserts must come at positions 0, 1, 2 and so on; after it an insert may land anywhere in
      // the book.
      if (initial && r.operation == 0 && r.side == 1) {
        EXPECT_EQ(r.position, expected_insert++);  // the book is filled from position 0
      } else if (r.operation != 0) {
        initial = false;
      }
      s.book.apply(r.position, r.operation, r.side, r.market_maker, r.price, r.size);
    }
    const auto end = expect<wire::ErrMsg>(*client);
    EXPECT_EQ(end.id, req_id);
    EXPECT_EQ(end.code, 316);
    EXPECT_EQ(end.text, "Market depth data has been HALTED. Please re-subscribe.");
    // The reply must be the very next message, so a row sent after the 316 would fail here.
    client->send(wire::ReqCurrentTime{});
    expect<wire::CurrentTime>(*client);  // no rows after the end
    const auto dump = sim.dump_when(stream_in_state(id, "depth", req_id, "ended"));
    const auto* entry = find_stream(dump, id, "depth", req_id);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["state"], "ended");
    EXPECT_EQ((*entry)["rows_sent"], 400);
    EXPECT_EQ((*entry)["smart_depth"], true);
    expect_same_book(s.book, *entry);
    // Two empty books would also compare equal, so the bids must hold something.
    EXPECT_FALSE(s.book.side[1].empty());
  }
}

TEST(SimDepth, DirectDepthSendsPlainRows) {
  SimOptions o = test_options();
  o.faults.end_depth_after = 100;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  // The last argument turns smart depth off, and the answer then comes as MarketDepth rather than
  // MarketDepthL2.
  auto req = depth_request(4, "ABAT", 8, false);
  req.contract.exchange = "ISLAND";
  c.send(req);
  Stream s;
  for (int n = 0; n < 100; ++n) {
    const auto r = expect<wire::MarketDepth>(c);
    EXPECT_EQ(r.req_id, 4);
    // Plain rows carry no market maker, so the book is rebuilt with an empty name for each row.
    s.book.apply(r.position, r.operation, r.side, "", r.price, r.size);
  }
  EXPECT_EQ(expect<wire::ErrMsg>(c).code, 316);
  const auto dump = sim.dump_when(stream_in_state(1, "depth", 4, "ended"));
  const auto* entry = find_stream(dump, 1, "depth", 4);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["smart_depth"], false);
  expect_same_book(s.book, *entry);
}

TEST(SimDepth, DuplicateIdsAndTheRequestLimit) {
  SimOptions o = test_options();
  // The limit is set low so that the third stream meets it. The refused duplicate of id 1 must not
  // count: ids 1 and 2 fill the two places and id 3 gets 309.
  o.max_depth_requests = 2;
  o.depth_rate = 0;  // only the initial books
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT"));
  c.send(depth_request(1, "ABAT"));
  Stream s;
  EXPECT_EQ(read_until_error(c, 1, s).code, 322);
  c.send(depth_request(2, "XYZ"));
  c.send(depth_request(3, "QQQ"));
  const auto limit = read_until_error(c, 3, s);
  EXPECT_EQ(limit.code, 309);
  EXPECT_EQ(limit.text, "Max number (2) of market depth requests has been reached");
  c.send(tick_request(2, "XYZ"));  // ids are shared by all kinds of stream
  EXPECT_EQ(read_until_error(c, 2, s).code, 322);
}

TEST(SimDepth, CancelsStopStreamsAndUnknownCancelsAreAnswered) {
  SimServer sim(test_options());
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT"));
  c.send(tick_request(2, "ABAT"));
  Stream s;
  // Both streams must be running before the cancels, or the test would say nothing about stopping
  // them. The counts are minimums, as the two kinds of message arrive mixed.
  while (s.rows < 50 || s.ticks.size() < 5) {
    Item item = c.next();
    ASSERT_EQ(item.got, Got::Message);
    if (auto* r = std::get_if<wire::MarketDepthL2>(&item.message)) {
      s.book.apply(r->position, r->operation, r->side, r->market_maker, r->price, r->size);
      ++s.rows;
    } else if (auto* t = std::get_if<wire::TickByTick>(&item.message)) {
      s.ticks.push_back(*t);
    }
  }
  c.send(wire::CancelMktDepth{1, true});
  c.send(wire::CancelTickByTickData{2});
  // Rows and ticks sent before the cancels took effect may still be on their way. They are
  // collected into `s` too, or the exact counts compared with the dump below would fall short.
  sync(c, s);
  EXPECT_EQ(c.next(300ms).got, Got::Timeout);  // nothing flows any more
  // The two cancels are handled one after the other, so the predicate asks for both states in the
  // same dump.
  const auto dump = sim.dump_when([](const nlohmann::json& d) {
    return stream_in_state(1, "depth", 1, "cancelled")(d) &&
           stream_in_state(1, "ticks", 2, "cancelled")(d);
  });
  const auto* depth = find_stream(dump, 1, "depth", 1);
  const auto* ticks = find_stream(dump, 1, "ticks", 2);
  ASSERT_TRUE(depth && ticks);
  EXPECT_EQ((*depth)["state"], "cancelled");
  EXPECT_EQ((*ticks)["state"], "cancelled");
  EXPECT_EQ((*depth)["rows_sent"], s.rows);
  EXPECT_EQ((*ticks)["ticks_sent"], s.ticks.size());
  expect_same_book(s.book, *depth);

  // A cancelled stream stays in the dump but is no longer active, so a second cancel is answered
  // as for an unknown id: 310 for depth, 300 for ticks.
  c.send(wire::CancelMktDepth{1, true});
  const auto e310 = expect<wire::ErrMsg>(c);
  EXPECT_EQ(e310.code, 310);
  EXPECT_EQ(e310.text, "Can't find the subscribed market depth with tickerId:1");
  c.send(wire::CancelTickByTickData{2});
  const auto e300 = expect<wire::ErrMsg>(c);
  EXPECT_EQ(e300.code, 300);
  EXPECT_EQ(e300.text, "Can't find EId with tickerId:2");
}

TEST(SimDepth, ServerStopRecordsOpenStreamsInTheDump) {
  SimOptions o = test_options();
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(3);
  c.send(depth_request(1, "ABAT"));
  Stream s;
  // Makes sure the stream is open and sending when the server stops.
  while (s.rows < 20) {
    Item item = c.next();
    ASSERT_EQ(item.got, Got::Message);
    if (std::holds_alternative<wire::MarketDepthL2>(item.message)) ++s.rows;
  }
  sim.stop();
  EXPECT_TRUE(c.wait_eof());
  const auto dump = sim.dump();
  ASSERT_EQ(dump["connections"].size(), 1u);
  EXPECT_EQ(dump["connections"][0]["open"], false);
  EXPECT_EQ(dump["connections"][0]["depth"][0]["state"], "disconnected");
  // A lower bound, not an equality: the server may have sent more rows than the 20 the client read
  // before the stop.
  EXPECT_GE(dump["connections"][0]["depth"][0]["rows_sent"].get<int>(), 20);
}

// ---------------------------------------------------------------- ticks and contracts

TEST(SimTicks, AllLastTicksMatchTheDumpThenEndWith10197) {
  SimOptions o = test_options();
  // The limit holds for each stream on its own: both requests get 25 ticks and their own 10197.
  o.faults.end_trades_after = 25;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(tick_request(2, "ABAT"));
  c.send(tick_request(3, "XYZ", "Last"));
  // Keyed by request id, because ticks of the two streams arrive interleaved.
  std::map<int, std::vector<wire::TickByTick>> got;
  int ended = 0;
  while (ended < 2) {
    Item item = c.next();
    ASSERT_EQ(item.got, Got::Message) << item.error;
    if (auto* t = std::get_if<wire::TickByTick>(&item.message)) {
      got[t->req_id].push_back(*t);
    } else if (auto* e = std::get_if<wire::ErrMsg>(&item.message)) {
      EXPECT_EQ(e->code, 10197);
      EXPECT_EQ(e->text, "No market data during competing session");
      // Checked when the end arrives, so the error must come after the stream's last tick and not
      // overtake it.
      EXPECT_EQ(got[e->id].size(), 25u);
      ++ended;
    }
  }
  const auto dump = sim.dump_when([](const nlohmann::json& d) {
    return stream_in_state(1, "ticks", 2, "ended")(d) && stream_in_state(1, "ticks", 3, "ended")(d);
  });
  for (const auto& [req_id, ticks] : got) {
    const auto* entry = find_stream(dump, 1, "ticks", req_id);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["state"], "ended");
    // Fatal on a mismatch, because the loop below indexes the dump's ticks by the client's count.
    ASSERT_EQ((*entry)["ticks"].size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      const auto& t = ticks[i];
      const auto& d = (*entry)["ticks"][i];
      // Type 1 is the "Last" stream of request 3, type 2 that of request 2.
      EXPECT_EQ(t.tick_type, req_id == 2 ? 2 : 1);
      EXPECT_NEAR(static_cast<double>(t.time), static_cast<double>(now_ms() / 1000), 60.0);
      EXPECT_GT(t.price, 0);
      EXPECT_GT(t.size, 0);
      EXPECT_FALSE(t.exchange.empty());
      EXPECT_EQ(d["time"], t.time);
      // Compared exactly, without a tolerance: prices and sizes must survive both the wire's text
      // and the dump's JSON unchanged.
      EXPECT_EQ(d["price"].get<double>(), t.price);
      EXPECT_EQ(d["size"].get<double>(), t.size);
      EXPECT_EQ(d["exchange"], t.exchange);
      EXPECT_EQ(d["special_conditions"], t.special_conditions);
    }
  }
}

TEST(SimTicks, TradesPrintAtTheBooksTouch) {
  SimOptions o = test_options();
  o.depth_rate = 0;  // a still market: the initial book is the touch
  o.trade_rate = 2000;
  o.faults.end_trades_after = 50;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT"));
  Stream s;
  // The initial book must be complete in `s` before trades are requested, as its best prices are
  // the bounds checked below.
  sync(c, s);
  c.send(tick_request(2, "ABAT"));
  read_until_error(c, 2, s, 10197);
  ASSERT_EQ(s.ticks.size(), 50u);
  // Position 0 is the best price of a side; side 1 holds the bids and side 0 the asks. `at` throws
  // if a side is empty, which fails the test.
  const double bid = s.book.side[1].at(0).price;
  const double ask = s.book.side[0].at(0).price;
  for (const auto& t : s.ticks) {
    EXPECT_GE(t.price, bid);
    EXPECT_LE(t.price, ask);
  }
}

TEST(SimTicks, NonTradeTickTypesAreRefused) {
  SimServer sim(test_options());
  TestClient c(sim.port());
  c.connect(1);
  // The refusal carries the request's own id and must be the first message, so no tick may come
  // before it.
  c.send(tick_request(5, "ABAT", "BidAsk"));
  const auto e = expect<wire::ErrMsg>(c);
  EXPECT_EQ(e.id, 5);
  EXPECT_EQ(e.code, 10189);
}

TEST(SimContracts, DetailsForAnySymbolAnd200ForUnknownOnes) {
  SimOptions o = test_options();
  o.unknown_symbols = {"NOPE", "GONE"};
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(contract_request(3, "ABAT"));
  const auto cd = expect<wire::ContractData>(c);
  const CompanyInfo info = company_for("ABAT");
  EXPECT_EQ(cd.req_id, 3);
  EXPECT_EQ(cd.symbol, "ABAT");
  EXPECT_EQ(cd.sec_type, "STK");
  EXPECT_EQ(cd.exchange, "SMART");
  EXPECT_EQ(cd.currency, "USD");
  EXPECT_EQ(cd.long_name, info.long_name);
  EXPECT_EQ(cd.industry, info.industry);
  EXPECT_EQ(cd.category, info.category);
  EXPECT_EQ(cd.subcategory, info.subcategory);
  EXPECT_EQ(cd.min_tick, 0.01);
  EXPECT_EQ(cd.stock_type, "COMMON");
  EXPECT_EQ(expect<wire::ContractDataEnd>(c).req_id, 3);

  c.send(contract_request(4, "NOPE"));
  // Asked in lower case although "GONE" is listed: unknown symbols are matched without regard to
  // case.
  c.send(depth_request(5, "gone"));
  c.send(tick_request(6, "GONE"));
  // All three kinds of request get the same 200, in the order they were sent.
  for (int id : {4, 5, 6}) {
    const auto e = expect<wire::ErrMsg>(c);
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.code, 200);
    EXPECT_EQ(e.text, "No security definition has been found for the request");
  }
  c.send(wire::ReqCurrentTime{});
  expect<wire::CurrentTime>(c);  // and no rows or ticks for the refused ids
}

// ---------------------------------------------------------------- faults

TEST(SimFaults, CloseInHandshakeOnlyForTheFirstConnections) {
  SimOptions o = test_options();
  // A count of connections, not a switch: the first is closed without a handshake reply and the
  // second gets a normal session.
  o.faults.close_in_handshake = 1;
  SimServer sim(o);
  TestClient first(sim.port());
  first.hello(176, 200);
  EXPECT_FALSE(first.read_reply());
  TestClient second(sim.port());
  second.connect(1);
}

TEST(SimFaults, RefuseDepthWithoutRows) {
  for (const int code : {309, 10092}) {
    SCOPED_TRACE(code);
    SimOptions o = test_options();
    o.faults.refuse_depth = code;
    SimServer sim(o);
    TestClient c(sim.port());
    c.connect(1);
    c.send(depth_request(9, "ABAT"));
    const auto e = expect<wire::ErrMsg>(c);
    EXPECT_EQ(e.id, 9);
    EXPECT_EQ(e.code, code);
    // Each code has its own text, so the refusal must pick the text along with the number.
    EXPECT_THAT(e.text, HasSubstr(code == 309 ? "Max number" : "Deep market data"));
    // A refused request leaves no stream behind, so its cancel is answered as for an unknown id.
    c.send(wire::CancelMktDepth{9, true});
    EXPECT_EQ(expect<wire::ErrMsg>(c).code, 310);  // nothing active to cancel
  }
}

TEST(SimFaults, Notice2152AfterTheSecondRow) {
  SimOptions o = test_options();
  o.faults.notice_2152 = true;
  o.faults.end_depth_after = 10;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT"));
  // Exactly two rows must come before the notice; an earlier or later one fails the `expect` that
  // meets it.
  expect<wire::MarketDepthL2>(c);
  expect<wire::MarketDepthL2>(c);
  const auto notice = expect<wire::ErrMsg>(c);
  EXPECT_EQ(notice.id, 1);
  EXPECT_EQ(notice.code, 2152);
  EXPECT_THAT(notice.text, HasSubstr("Need additional market data permissions - Depth:"));
  Stream s;
  EXPECT_EQ(read_until_error(c, 1, s).code, 316);
  // The first two rows were read by hand and not counted in `s`, which leaves 10 - 2 = 8. The
  // notice does not count as a row.
  EXPECT_EQ(s.rows, 8);  // the stream went on
}

TEST(SimFaults, ResetThenRebuildFromPositionZero) {
  SimOptions o = test_options();
  // Both limits count rows from the start of the stream: the reset comes after row 30 and the end
  // after row 120, so 90 rows follow the reset.
  o.faults.reset_after = 30;
  o.faults.end_depth_after = 120;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT", 10));
  Stream s;
  const auto reset = read_until_error(c, 1, s, 317);
  EXPECT_EQ(s.rows, 30);
  EXPECT_EQ(reset.text,
            "Market depth data has been RESET. Please empty deep book contents before applying "
            "any new entries.");
  // The rows after the reset build a new book from position 0. Without the clear, their inserts
  // would push the old rows down and the copy would no longer match the dump.
  s.book.clear();
  const auto first = expect<wire::MarketDepthL2>(c);
  EXPECT_EQ(first.operation, 0);
  EXPECT_EQ(first.position, 0);
  s.book.apply(first.position, first.operation, first.side, first.market_maker, first.price,
               first.size);
  // This row was read outside `read_until_error`, so it is applied and counted by hand: 30 + 1 +
  // 89 = 120.
  ++s.rows;
  EXPECT_EQ(read_until_error(c, 1, s).code, 316);
  EXPECT_EQ(s.rows, 120);
  const auto dump = sim.dump_when(stream_in_state(1, "depth", 1, "ended"));
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["resets"], 1);
  expect_same_book(s.book, *entry);
}

TEST(SimFaults, DropAfterRowsClosesTheConnection) {
  SimOptions o = test_options();
  o.faults.drop_after = 25;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT"));
  Stream s;
  for (;;) {
    Item item = c.next();
    if (item.got == Got::Eof) break;
    ASSERT_EQ(item.got, Got::Message);
    // `std::get` throws on any other message, so the connection must close without an error
    // message first.
    const auto& r = std::get<wire::MarketDepthL2>(item.message);
    s.book.apply(r.position, r.operation, r.side, r.market_maker, r.price, r.size);
    ++s.rows;
  }
  EXPECT_EQ(s.rows, 25);
  const auto dump = sim.dump();
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry);
  // The drop ends the connection and not the stream, so the state is "disconnected" rather than
  // "ended". The dump still holds the book as it stood after the last row.
  EXPECT_EQ((*entry)["state"], "disconnected");
  expect_same_book(s.book, *entry);
}

// One kind of bad frame and how the client's decoder is expected to see it.
struct MalformedCase {
  MalformedKind kind;
  bool seen_as_unknown;  // decodes as an unknown message rather than failing
};

// Puts one bad frame between rows 5 and 6 and checks that the client can read on behind it, with
// neither the row count nor the book disturbed.
void check_malformed(const MalformedCase& m) {
  SimOptions o = test_options();
  o.faults.malformed = m.kind;
  o.faults.malformed_after = 5;
  o.faults.end_depth_after = 20;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT"));
  Stream s;
  for (int i = 0; i < 5; ++i) {
    const auto r = expect<wire::MarketDepthL2>(c);
    s.book.apply(r.position, r.operation, r.side, r.market_maker, r.price, r.size);
    ++s.rows;
  }
  const Item bad = c.next();
  if (m.seen_as_unknown) {
    ASSERT_EQ(bad.got, Got::Message);
    EXPECT_TRUE(std::holds_alternative<wire::UnknownMessage>(bad.message));
  } else {
    EXPECT_EQ(bad.got, Got::Malformed);
  }
  EXPECT_EQ(read_until_error(c, 1, s).code, 316);
  // The bad frame is extra and takes no row's place: 5 rows before it and 15 after it make the
  // full 20.
  EXPECT_EQ(s.rows, 20);
  const auto dump = sim.dump_when(stream_in_state(1, "depth", 1, "ended"));
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry);
  expect_same_book(s.book, *entry);
}

TEST(SimFaults, OneMalformedFrameThenTheStreamGoesOn) {
  // The first three kinds fail to decode. The last is well formed apart from its message id, so it
  // comes through as an UnknownMessage.
  const MalformedCase cases[] = {{MalformedKind::Short, false},
                                 {MalformedKind::Garbage, false},
                                 {MalformedKind::Unterminated, false},
                                 {MalformedKind::UnknownId, true}};
  for (const MalformedCase& m : cases) {
    SCOPED_TRACE(to_string(m.kind));
    check_malformed(m);
  }
}

TEST(SimFaults, OversizeFrameBreaksFramingThenCloses) {
  SimOptions o = test_options();
  o.faults.malformed = MalformedKind::Oversize;
  // No `end_depth_after` is set, since this stream never reaches a regular end: the bad frame
  // after three rows is followed by the close.
  o.faults.malformed_after = 3;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT"));
  for (int i = 0; i < 3; ++i) expect<wire::MarketDepthL2>(c);
  // Unlike the other malformed kinds, nothing can be read after this one: the length itself is
  // wrong, so the start of a next frame cannot be found.
  const Item bad = c.next();
  EXPECT_EQ(bad.got, Got::Malformed);
  EXPECT_THAT(bad.error, HasSubstr("16777216"));
  EXPECT_TRUE(c.wait_eof());
}

TEST(SimFaults, FloodSendsEveryRowThen316) {
  SimOptions o = test_options();
  // The flood ends the stream by itself with 316, so no `end_depth_after` is needed.
  o.faults.flood_rows = 20000;
  SimServer sim(o);
  TestClient c(sim.port());
  c.connect(1);
  c.send(depth_request(1, "ABAT", 20));
  Stream s;
  const auto end = read_until_error(c, 1, s);
  EXPECT_EQ(end.code, 316);
  // Exact, so under load no row may be dropped or merged with another; the book comparison below
  // shows that they also kept their order.
  EXPECT_EQ(s.rows, 20000);
  const auto dump = sim.dump_when(stream_in_state(1, "depth", 1, "ended"));
  const auto* entry = find_stream(dump, 1, "depth", 1);
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["rows_sent"], 20000);
  expect_same_book(s.book, *entry);
}

}  // namespace
}  // namespace varnel::sim::test
