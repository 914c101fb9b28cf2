/*
 * Checks the text that the append functions add to a string for company, depth, trade, end, header
 * and session records, and the timestamp text of utc_timestamp. Helpers build a record and write
 * it twice, once through the function under test and once through its namesake in tree, and
 * expect_same_as_tree compares and parses the two results. Literal expected lines stand beside
 * that comparison in several tests, so a change made to both writers alike still shows; the header
 * and session record tests rest on literals alone. The appenders keep what the string already
 * holds, so comparing a single line needs a fresh or cleared string.
 */
#include "varnel/recording/lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "../json/number_cases.hpp"
#include "tree_lines.hpp"

// The writer against the earlier tree-based one (tree_lines.hpp), which is the contract:
// every line must be the same bytes, and valid JSON.

namespace varnel::recording {
namespace {

using namespace std::string_literals;
// The expected lines in EachRecordKindInKeyOrder spell this value out as text, so the two must
// change together.
constexpr std::int64_t kReceived = 1700000000123456;
using varnel::json::test::kInf;
using varnel::json::test::kNaN;
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
// The magnitude 9223372036854775808 does not fit in int64, so a writer that negates the value
// before taking its digits would overflow here.
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

// The defaults are part of the expected text: depth("NSDQ") has to come out as position 3, insert,
// bid, price 10.01 and size 300 in two tables below. Changing one breaks those literals.
feed::DepthRecord depth(std::string market_maker, double price = 10.01, std::int64_t size = 300,
                        std::int32_t position = 3, book::Operation op = book::Operation::Insert,
                        book::Side side = book::Side::Bid) {
  // The fields follow DepthUpdate's order, not the parameters' order: position comes first here
  // but fourth in the call.
  return book::DepthUpdate{position, op, side, price, size, std::move(market_maker)};
}

std::string depth_line(const feed::DepthRecord& r) {
  std::string out;
  append_depth(out, r, kReceived);
  return out;
}
// Uses the same kReceived as depth_line, since a different time would make the two lines differ
// whatever the record.
std::string tree_depth_line(const feed::DepthRecord& r) {
  std::string out;
  tree::append_depth(out, r, kReceived);
  return out;
}
std::string trade_line(const feed::TradeUpdate& t) {
  std::string out;
  append_trade(out, t, kReceived);
  return out;
}
std::string tree_trade_line(const feed::TradeUpdate& t) {
  std::string out;
  tree::append_trade(out, t, kReceived);
  return out;
}

// One line and only one, the same bytes as the tree writer's, parsing back to the same value.
void expect_same_as_tree(const std::string& line, const std::string& tree_line) {
  EXPECT_EQ(line, tree_line);
  // Has to stop here on an empty line: find would return npos, and size() - 1 wraps round to that
  // same value, so the newline check below would pass.
  ASSERT_FALSE(line.empty());
  // The first newline must be the last byte, which rules out both a missing end of line and a raw
  // newline inside a field. For the 39-byte depth-reset line with received_us 1, it is found at
  // index 38.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  nlohmann::ordered_json parsed;
  // The parser takes the final newline as whitespace but throws on malformed JSON and on invalid
  // UTF-8, so bytes that the writer failed to escape are caught here even if the tree writer let
  // them through too.
  ASSERT_NO_THROW(parsed = nlohmann::ordered_json::parse(line)) << line;
  EXPECT_EQ(parsed, nlohmann::ordered_json::parse(tree_line)) << line;
}

TEST(JsonLines, EachRecordKindInKeyOrder) {
  const feed::CompanyInfo company{"Apple Inc", "Technology", "Computers"};
  const feed::TradeUpdate trade{"14:30:01", 123.45, 100, "NYSE", book::Aggressor::Buy};
  const struct {
    std::string line;
    std::string tree_line;
    std::string expected;
  } cases[] = {
      {[&] {
         // The symbol is passed beside the company record, which depth_line and trade_line have no
         // place for, so the line is built in a lambda called on the spot.
         std::string o;
         append_company(o, "AAPL", company, kReceived);
         return o;
       }(),
       [&] {
         std::string o;
         tree::append_company(o, "AAPL", company, kReceived);
         return o;
       }(),
       R"({"kind":"company","received_us":1700000000123456,"symbol":"AAPL","long_name":"Apple Inc",)"
       R"("industry":"Technology","category":"Computers"})"
       "\n"},
      {depth_line(depth("NSDQ")), tree_depth_line(depth("NSDQ")),
       R"({"kind":"depth","received_us":1700000000123456,"position":3,"operation":"insert",)"
       R"("side":"bid","price":10.01,"size":300,"market_maker":"NSDQ"})"
       "\n"},
      {depth_line(depth("", 9.5, 0, 0, book::Operation::Delete, book::Side::Ask)),
       tree_depth_line(depth("", 9.5, 0, 0, book::Operation::Delete, book::Side::Ask)),
       R"({"kind":"depth","received_us":1700000000123456,"position":0,"operation":"delete",)"
       R"("side":"ask","price":9.5,"size":0,"market_maker":""})"
       "\n"},
      {depth_line(depth("ARCA", 100.0, 200, 1, book::Operation::Update, book::Side::Ask)),
       tree_depth_line(depth("ARCA", 100.0, 200, 1, book::Operation::Update, book::Side::Ask)),
       R"({"kind":"depth","received_us":1700000000123456,"position":1,"operation":"update",)"
       R"("side":"ask","price":100.0,"size":200,"market_maker":"ARCA"})"
       "\n"},
      {depth_line(feed::DepthReset{}), tree_depth_line(feed::DepthReset{}),
       R"({"kind":"depth-reset","received_us":1700000000123456})"
       "\n"},
      {trade_line(trade), tree_trade_line(trade),
       R"({"kind":"trade","received_us":1700000000123456,"time":"14:30:01","price":123.45,)"
       R"("size":100,"exchange":"NYSE","side":"buy"})"
       "\n"},
      {[] {
         std::string o;
         append_end(o, "trades", "TWS error 10189: refused", kReceived);
         return o;
       }(),
       [] {
         std::string o;
         tree::append_end(o, "trades", "TWS error 10189: refused", kReceived);
         return o;
       }(),
       R"({"kind":"end","received_us":1700000000123456,"stream":"trades",)"
       R"("reason":"TWS error 10189: refused"})"
       "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.line, c.expected);
    expect_same_as_tree(c.line, c.tree_line);
  }
}

// The times 1 and 2 show the order of the two appends. The empty reason must still be written as a
// key with an empty string, not left out.
TEST(JsonLines, AppendsAfterWhatIsAlreadyThere) {
  std::string out = "earlier\n";
  append_depth(out, feed::DepthReset{}, 1);
  append_end(out, "depth", "", 2);
  EXPECT_EQ(out,
            "earlier\n"
            R"({"kind":"depth-reset","received_us":1})"
            "\n"
            R"({"kind":"end","received_us":2,"stream":"depth","reason":""})"
            "\n");
}

// The escaping itself is tested in tests/json; here, that every text field of a line goes
// through it.
TEST(JsonString, EveryFieldIsEscaped) {
  // A quote, a backslash, a newline and a control byte, then a whole two-byte character (C3 A9),
  // then E2 82, the first two bytes of a three-byte character whose last byte is absent.
  const std::string nasty = "\"\\\n\x01\xC3\xA9\xE2\x82";
  // The added letters tell the fields apart, and they also put the unfinished character in the
  // middle of a string, where an ordinary byte follows it, as well as at the end.
  const feed::CompanyInfo company{nasty, nasty + "i", nasty + "c"};
  std::string line;
  std::string tree_line;
  append_company(line, nasty + "s", company, kReceived);
  tree::append_company(tree_line, nasty + "s", company, kReceived);
  expect_same_as_tree(line, tree_line);

  // Mid appears in no literal line here, so its text is checked against the tree writer alone.
  const feed::TradeUpdate trade{nasty, 1.0, 1, nasty, book::Aggressor::Mid};
  expect_same_as_tree(trade_line(trade), tree_trade_line(trade));

  // Without clearing, the company line would stay in front and the one-newline check would fail.
  line.clear();
  tree_line.clear();
  append_end(line, nasty.c_str(), nasty, kReceived);
  tree::append_end(tree_line, nasty.c_str(), nasty, kReceived);
  expect_same_as_tree(line, tree_line);
}

// The pieces themselves are tested in tests/json; here, that each number field of a line goes
// through them.
TEST(JsonNumber, PricesAsTheTreeWritesThem) {
  for (const auto& c : varnel::json::test::kNumberCases) {
    SCOPED_TRACE(c.expected);
    const feed::TradeUpdate trade{"09:30:00", c.value, 1, "X", std::nullopt};
    // The comma closes the number, so a longer one cannot pass as a match: "price":10, is not
    // found in "price":10.01, although its digits begin the same way. It works for both kinds
    // because another key follows the price in each.
    const std::string price = std::string(R"("price":)") + c.expected + ',';
    EXPECT_NE(trade_line(trade).find(price), std::string::npos) << trade_line(trade);
    EXPECT_NE(depth_line(depth("X", c.value)).find(price), std::string::npos);
    expect_same_as_tree(trade_line(trade), tree_trade_line(trade));
    expect_same_as_tree(depth_line(depth("X", c.value)), tree_depth_line(depth("X", c.value)));
  }
}

TEST(JsonNumber, IntegersAtTheirLimits) {
  const struct {
    std::int32_t position;
    std::int64_t size;
    std::int64_t received_us;
    const char* expected;
  } cases[] = {
      {0, -1, 0,
       R"({"kind":"depth","received_us":0,"position":0,"operation":"insert","side":"bid",)"
       R"("price":1.0,"size":-1,"market_maker":""})"
       "\n"},
      {std::numeric_limits<std::int32_t>::max(), kI64Max, kI64Max,
       R"({"kind":"depth","received_us":9223372036854775807,"position":2147483647,)"
       R"("operation":"insert","side":"bid","price":1.0,"size":9223372036854775807,)"
       R"("market_maker":""})"
       "\n"},
      {std::numeric_limits<std::int32_t>::min(), kI64Min, -1,
       R"({"kind":"depth","received_us":-1,"position":-2147483648,"operation":"insert",)"
       R"("side":"bid","price":1.0,"size":-9223372036854775808,"market_maker":""})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto record = depth("", 1.0, c.size, c.position);
    std::string line;
    std::string tree_line;
    // Called directly because depth_line would put kReceived in place of the case's own time.
    append_depth(line, record, c.received_us);
    tree::append_depth(tree_line, record, c.received_us);
    EXPECT_EQ(line, c.expected);
    expect_same_as_tree(line, tree_line);

    // The trade's size takes the same limits, but it has no literal here and is held to the tree
    // writer's bytes.
    const feed::TradeUpdate trade{"09:30:00", 1.0, c.size, "", book::Aggressor::Sell};
    expect_same_as_tree(trade_line(trade), tree_trade_line(trade));
  }
}

// The fraction keeps six digits even when it is zero. For -1, division that truncates toward zero
// would give second 0 and -1 microsecond; the expected text needs rounding down, to second -1 and
// 999999 microseconds, which is 23:59:59.999999 of the day before.
TEST(UtcTimestamp, CalendarAndMicroseconds) {
  const struct {
    std::int64_t unix_us;
    const char* expected;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1797457721123456, "2026-12-16T21:48:41.123456Z"},
      {951782400000000, "2000-02-29T00:00:00.000000Z"},   // a leap day of a century's leap year
      {4107542399999999, "2100-02-28T23:59:59.999999Z"},  // 2100 is no leap year
      {-1, "1969-12-31T23:59:59.999999Z"},                // before 1970: the day before
      {253402300799999999, "9999-12-31T23:59:59.999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_timestamp(c.unix_us), c.expected) << c.unix_us;
}

// The start time goes in as microseconds and comes out as the same text utc_timestamp gives for
// 1797457721123456. The quote in the symbol must come out as a backslash and a quote, which the
// raw string shows as they stand in the file.
TEST(JsonLines, HeaderLine) {
  std::string out;
  append_header(out, "AB\"AT", 1797457721123456, "varnel-tap 127.0.0.1:7497");
  EXPECT_EQ(out,
            R"({"kind":"header","format":"varnel-recording","version":1,"symbol":"AB\"AT",)"
            R"("started_utc":"2026-12-16T21:48:41.123456Z","source":"varnel-tap 127.0.0.1:7497"})"
            "\n");
}

// A session record goes to the appender of its kind; a stream's end names the stream and why.
TEST(JsonLines, RecordOfEachKind) {
  feed::Health stale;
  stale.state = feed::HealthState::Stale;
  stale.reason = "competing session";
  // The streams' own reasons do not reach the line: "competing session" is expected once, from the
  // whole's reason, while depth and trades give just their states.
  stale.depth = {feed::HealthState::Live, ""};
  stale.trades = {feed::HealthState::Stale, "competing session"};
  const struct {
    feed::SessionRecord record;
    // Held without the end of line, which the loop adds before comparing.
    std::string expected;
  } cases[] = {
      {feed::StreamEnd{feed::StreamEnd::Stream::Depth,
                       "TWS error 309: Max number (3) of market depth requests has been reached"},
       R"({"kind":"end","received_us":7,"stream":"depth",)"
       R"("reason":"TWS error 309: Max number (3) of market depth requests has been reached"})"},
      {feed::StreamEnd{feed::StreamEnd::Stream::Trades, "refused"},
       R"({"kind":"end","received_us":7,"stream":"trades","reason":"refused"})"},
      // Each stream's state follows the whole's, the keys last.
      {stale, R"({"kind":"health","received_us":7,"state":"stale","reason":"competing session",)"
              R"("depth":"live","trades":"stale"})"},
      {feed::CompanyInfo{"Apple Inc", "Technology", "Computers"},
       R"({"kind":"company","received_us":7,"symbol":"AAPL","long_name":"Apple Inc",)"
       R"("industry":"Technology","category":"Computers"})"},
      {feed::DepthReset{}, R"({"kind":"depth-reset","received_us":7})"},
      {std::get<book::DepthUpdate>(depth("NSDQ")),
       R"({"kind":"depth","received_us":7,"position":3,"operation":"insert","side":"bid",)"
       R"("price":10.01,"size":300,"market_maker":"NSDQ"})"},
      {feed::TradeUpdate{"14:30:01", 123.45, 100, "NYSE", book::Aggressor::Sell},
       R"({"kind":"trade","received_us":7,"time":"14:30:01","price":123.45,"size":100,)"
       R"("exchange":"NYSE","side":"sell"})"},
      {feed::Venues{{"IEX", "N\"S\x1b"}, {}, {"ARCA"}},
       R"({"kind":"venues","received_us":7,"depth":["IEX","N\"S\u001b"],"top":[],)"
       R"("no_permission":["ARCA"]})"},
      {feed::TradeUpdate{"14:30:01", 123.45, 100, "NYSE", std::nullopt},
       R"({"kind":"trade","received_us":7,"time":"14:30:01","price":123.45,"size":100,)"
       R"("exchange":"NYSE","side":null})"},
  };
  for (const auto& c : cases) {
    std::string out;
    // The symbol is passed for whatever kind the record holds, but of these expected lines just
    // the company one shows it.
    append_record(out, c.record, "AAPL", 7);
    EXPECT_EQ(out, c.expected + "\n");
  }
}

}  // namespace
}  // namespace varnel::recording
