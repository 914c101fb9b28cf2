// The JSON the page receives, compared with literal text and with the earlier writer's.

#include "messages.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "tree_messages.hpp"

namespace varnel_gui {
namespace {

// Checks that page payloads become exact JSON bytes, in three ways. Literal tables fix the key
// order and the handling of absent or odd values; health cases go through health_payload first, so
// they also cover the wording the page shows; a last test feeds rotating values to two writers and
// compares their output. The tests share no state beyond these two constants, which stand for the
// floats JSON cannot spell and which must therefore come out as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using varnel::book::Aggressor;

// The comparison is on text, not on parsed JSON, so a reordered key or an added space fails even
// though a parser would see the same object. The two 18446744073709551615 values are the largest
// 64-bit unsigned number: passing them through a signed type would print -1, and through a double
// would lose digits.
TEST(Messages, SmallRecordsKeepTheirKeyOrderAndWriteAbsentValuesAsNull) {
  // Every to_json call runs while this table is being built, before the loop starts. An exception
  // from one case therefore ends the test before any case is compared or named.
  const struct {
    const char* name;
    std::string json;
    // Compared with json by content, because the other side is a std::string. The literal counts
    // only up to its first NUL, so a case with an embedded NUL would need a std::string here.
    const char* expected;
  } cases[] = {
      {"company", to_json(CompanyInfoPayload{"Abatex Corp", "", "Batteries"}),
       R"({"long_name":"Abatex Corp","industry":"","category":"Batteries"})"},
      {"status, connected", to_json(ConnectionStatusPayload{true, "ABAT", 10}),
       R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})"},
      {"status, never a symbol", to_json(ConnectionStatusPayload{false, std::nullopt, -3}),
       R"({"connected":false,"symbol":null,"ibkr_rows":-3})"},
      {"state before any connection",
       to_json(StatePayload{std::nullopt, false, 7, 10, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt}),
       R"({"symbol":null,"connected":false,"depth":7,"ibkr_rows":10,"company_info":null,)"
       R"("health":null,"recording_error":null,"big_print":null,"venues":null})"},
      {"state with a company",
       to_json(StatePayload{
           "ABAT", true, 18446744073709551615u, 17, CompanyInfoPayload{"A", "B", "C"},
           HealthPayload{"stale", "farm broken", "2026-12-16T15:01:02.345Z", {}, {}, 0},
           "Recording failed: cannot write /x: No space left on device", 18446744073709551615u,
           varnel::feed::Venues{{"IEX", "NSDQ"}, {}, {"<b>"}}}),
       R"({"symbol":"ABAT","connected":true,"depth":18446744073709551615,"ibkr_rows":17,)"
       R"("company_info":{"long_name":"A","industry":"B","category":"C"},)"
       R"("health":{"state":"stale","reason":"farm broken","since_utc":"2026-12-16T15:01:02.345Z",)"
       R"("depth":{"state":"","reason":""},"trades":{"state":"","reason":""},"next_try_ms":0},)"
       R"("recording_error":"Recording failed: cannot write /x: No space left on device",)"
       R"("big_print":18446744073709551615,)"
       R"("venues":{"depth":["IEX","NSDQ"],"top":[],"no_permission":["<b>"]}})"},
      {"venues, empty lists", to_json(varnel::feed::Venues{}),
       R"({"depth":[],"top":[],"no_permission":[]})"},
      // A path is the user's text: escaped, bad UTF-8 replaced.
      {"recording failed",
       to_json(RecordingFailedPayload{"Recording failed: cannot write a\"\xff"}),
       "{\"message\":\"Recording failed: cannot write a\\\"\xEF\xBF\xBD\"}"},
      {"trade, empty exchange",
       to_json(varnel::feed::TradeUpdate{"14:30:00", 112.35, 100, "", Aggressor::Buy}),
       R"({"time":"14:30:00","price":112.35,"size":100,"exchange":"","side":"buy"})"},
      {"trade, non-finite price",
       to_json(varnel::feed::TradeUpdate{"00:00:01", kInf, -5, "NYSE", Aggressor::Sell}),
       R"({"time":"00:00:01","price":null,"size":-5,"exchange":"NYSE","side":"sell"})"},
      {"trade inside the spread",
       to_json(varnel::feed::TradeUpdate{"00:00:01", 4.12, 1, "IEX", Aggressor::Mid}),
       R"({"time":"00:00:01","price":4.12,"size":1,"exchange":"IEX","side":"mid"})"},
      {"trade without a book",
       to_json(varnel::feed::TradeUpdate{"00:00:01", 4.12, 1, "IEX", std::nullopt}),
       R"({"time":"00:00:01","price":4.12,"size":1,"exchange":"IEX","side":null})"},
      // Broker texts are data: markup stays text, quotes are escaped, bad UTF-8 never throws.
      {"broker texts", to_json(CompanyInfoPayload{"<b>\"A\"</b>", "a\nb", "bad \xff byte"}),
       "{\"long_name\":\"<b>\\\"A\\\"</b>\",\"industry\":\"a\\nb\",\"category\":\"bad \xEF\xBF\xBD "
       "byte\"}"},
  };
  for (const auto& c : cases) {
    // All cases fail at the same source line, and EXPECT_EQ carries on after a failure, so the
    // name is what tells which ones broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.json, c.expected);
  }
}

// The feed's health as the page reads it: UTC text to the millisecond whatever the time zone,
// the tape's own pause named as such.
TEST(Messages, HealthPayloadNamesTheStateAndTheTimeInUtc) {
  using varnel::feed::Health;
  using varnel::feed::HealthState;
  // Counted from the Unix epoch: 1797433262 s is 20803 whole days plus 54062 s, which is
  // 2026-12-16 and 15:01:02; the remaining 345 ms must survive as .345.
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797433262345));
  // No case sets depth or trades, and the payload then shows both with the whole feed's state and
  // reason. The wait of 4 s must appear as 4000 in next_try_ms, and cases without a wait give 0.
  // The middle case needs the R"j( delimiter because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  const struct {
    Health health;
    const char* expected;
  } cases[] = {
      {Health{HealthState::Live, "", at},
       R"({"state":"live","reason":"","since_utc":"2026-12-16T15:01:02.345Z",)"
       R"("depth":{"state":"live","reason":""},"trades":{"state":"live","reason":""},"next_try_ms":0})"},
      {Health{HealthState::Recovering, "reconnecting in 4 s (attempt 3)", at, 3,
              std::chrono::seconds(4)},
       R"j({"state":"recovering","reason":"reconnecting in 4 s (attempt 3)",)j"
       R"j("since_utc":"2026-12-16T15:01:02.345Z",)j"
       R"j("depth":{"state":"recovering","reason":"reconnecting in 4 s (attempt 3)"},)j"
       R"j("trades":{"state":"recovering","reason":"reconnecting in 4 s (attempt 3)"},)j"
       R"j("next_try_ms":4000})j"},
      {Health{HealthState::Stopped, "a \"quoted\" <error>",
              std::chrono::system_clock::time_point{}},
       R"({"state":"stopped","reason":"a \"quoted\" <error>","since_utc":"1970-01-01T00:00:00.000Z",)"
       R"("depth":{"state":"stopped","reason":"a \"quoted\" <error>"},)"
       R"("trades":{"state":"stopped","reason":"a \"quoted\" <error>"},"next_try_ms":0})"},
  };
  // Two steps are under test at once: health_payload turns states and the time into text, then
  // to_json escapes it, as the quoted <error> case shows.
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(health_payload(c.health)), c.expected);
  }
}

// The status line's words: the tape's own pause named so, a refused stream with the server's
// words and not its code, each stream's state as it is.
TEST(Messages, HealthPayloadSaysWhichStreamAndWhy) {
  using varnel::feed::Health;
  using varnel::feed::HealthState;
  // Builds a Health whose streams differ from the whole. The time is left out, since this test
  // never looks at it.
  const auto with = [](HealthState whole, std::string reason, HealthState depth,
                       std::string depth_reason, HealthState trades, std::string trades_reason) {
    Health h{whole, std::move(reason)};
    // Set after construction, so that each stream carries the case's own state and reason instead
    // of following the whole feed's.
    h.depth = {depth, std::move(depth_reason)};
    h.trades = {trades, std::move(trades_reason)};
    return h;
  };
  // Only the top-level reason is reworded. "depth refused: TWS error 322: Duplicate ticker id"
  // loses "TWS error 322: " and gets no hint, while 309 and 10189 lose the code and gain a hint
  // after the dash. Code 200, which has no "refused" prefix, keeps its code and still gains a
  // hint. "competing session" becomes "tape paused (...)" with the tape alone stale, yet "farm
  // broken", where both streams are stale, stays untouched.
  const struct {
    Health health;
    std::string reason;
    std::string depth;
    std::string trades;
  } cases[] = {
      {with(HealthState::Stale, "competing session", HealthState::Live, "", HealthState::Stale,
            "competing session"),
       "tape paused (competing session)", "live", "stale"},
      {with(
           HealthState::Stale,
           "depth refused: TWS error 309: Max number (3) of market depth requests has been reached",
           HealthState::Stopped,
           "TWS error 309: Max number (3) of market depth requests has been reached",
           HealthState::Live, ""),
       "depth refused: Max number (3) of market depth requests has been reached \u2014 TWS "
       "allows only a few depth streams at once, and TWS's own windows and other API programs "
       "count: close one",
       "stopped", "live"},
      {with(HealthState::Stale,
            "tape refused: TWS error 10189: Failed to request tick-by-tick data", HealthState::Live,
            "", HealthState::Stopped, "TWS error 10189: Failed to request tick-by-tick data"),
       "tape refused: Failed to request tick-by-tick data \u2014 the tape needs real-time market "
       "data for this stock, and a login of the same user elsewhere (another TWS, the mobile app) "
       "takes it: check both, then connect again",
       "live", "stopped"},
      // A refusal without a hint keeps the server's words alone.
      {with(HealthState::Stale, "depth refused: TWS error 322: Duplicate ticker id",
            HealthState::Stopped, "TWS error 322: Duplicate ticker id", HealthState::Live, ""),
       "depth refused: Duplicate ticker id", "stopped", "live"},
      // The session's end on a refusal of both streams: its words stay, the hint follows.
      {with(HealthState::Stopped, "TWS error 200: No security definition has been found",
            HealthState::Stopped, "", HealthState::Stopped, ""),
       "TWS error 200: No security definition has been found \u2014 TWS knows no US stock by this "
       "symbol: check it (a share class is written with a space, e.g. BRK B)",
       "stopped", "stopped"},
      // Not a TWS error: the words as they are.
      {with(HealthState::Stale, "depth refused: REQ_MKT_DEPTH: bad symbol", HealthState::Stopped,
            "REQ_MKT_DEPTH: bad symbol", HealthState::Live, ""),
       "depth refused: REQ_MKT_DEPTH: bad symbol", "stopped", "live"},
      {with(HealthState::Recovering, "tape resumes in 12 s", HealthState::Live, "",
            HealthState::Waiting, "tape resumes in 12 s"),
       "tape resumes in 12 s", "live", "waiting"},
      {with(HealthState::Stale, "farm broken: usfarm, usfarm.nj", HealthState::Stale,
            "farm broken: usfarm, usfarm.nj", HealthState::Stale, "farm broken: usfarm, usfarm.nj"),
       "farm broken: usfarm, usfarm.nj", "stale", "stale"},
  };
  for (const auto& c : cases) {
    // The expected reason differs in every case, so it doubles as the case's name.
    SCOPED_TRACE(c.reason);
    const HealthPayload p = health_payload(c.health);
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_EQ(p.depth.state, c.depth);
    EXPECT_EQ(p.trades.state, c.trades);
    // The stream's own reason must pass through unchanged, code included: for 10189 it still
    // begins with "TWS error 10189: " although the top-level reason has dropped that part.
    EXPECT_EQ(p.trades.reason, c.health.trades.reason);
  }
}

// Spread, best_ask and pressure_z are left unset at first, so their keys must still be written, as
// null, rather than skipped.
TEST(Messages, DepthFrameWritesEveryKeyInOrder) {
  DepthUpdatePayload frame;
  // Each exchange is written as a two-item array, not as an object key, so the order of the list
  // is kept and an empty exchange name is still an ordinary entry.
  frame.bids = {{112.34, 500, {{"NSDQ", 300}, {"", 200}}}, {112.3, 100, {{"ARCA", 100}}}};
  frame.asks = {};
  frame.best_bid = 112.34;
  frame.update_count = 42;
  // A whole number held in a double keeps its fraction in the text: 1.0, not 1.
  frame.pressure = 1.0;
  frame.cumulative_delta = -0.25;
  frame.upticks = 3;
  frame.downticks = 0;
  EXPECT_EQ(to_json(frame),
            R"({"bids":[{"price":112.34,"total_size":500,"exchanges":[["NSDQ",300],["",200]]},)"
            R"({"price":112.3,"total_size":100,"exchanges":[["ARCA",100]]}],"asks":[],)"
            R"("spread":null,"best_bid":112.34,"best_ask":null,"update_count":42,"pressure":1.0,)"
            R"("pressure_z":null,"cumulative_delta":-0.25,"upticks":3,"downticks":0})");

  // Floats that are not finite are null, in optional and plain fields alike.
  frame.bids = {{kNaN, 1, {}}};
  // The same frame is used again, so fields not assigned here, such as best_bid 112.34 and
  // update_count 42, must appear as before. The new bid has a total of 1 and no exchanges, which
  // shows that the total is written as given and not added up from the list.
  frame.spread = -0.01;
  // The optional holds a value this time, but an infinite one, so the page sees the same null as
  // for an absent price.
  frame.best_ask = kInf;
  frame.pressure = kNaN;
  frame.pressure_z = 1.5;
  frame.cumulative_delta = -kInf;
  EXPECT_EQ(to_json(frame),
            R"({"bids":[{"price":null,"total_size":1,"exchanges":[]}],"asks":[],)"
            R"("spread":-0.01,"best_bid":112.34,"best_ask":null,"update_count":42,"pressure":null,)"
            R"("pressure_z":1.5,"cumulative_delta":null,"upticks":3,"downticks":0})");
}

// Every payload against the earlier tree-based writer (tree_messages.hpp), which is the contract:
// the same bytes for awkward texts and numbers in every field, and valid JSON. Each round takes
// the next value of each table, so every value meets every field over the rounds.
TEST(Messages, EveryPayloadIsWhatTheTreeWriterWrote) {
  using namespace std::string_literals;
  // The s suffix on the NUL entry matters: it makes a std::string of all eight bytes, where a
  // plain literal would stop after "nul". The last entry ends in the middle of a multi-byte UTF-8
  // sequence, so a decoder that trusts the lead byte would read past the end of the text.
  const std::string texts[] = {"",
                               "NSDQ",
                               "<b>\"q\" \\ /</b>",
                               "\n\r\t\x01\x1f\x7f",
                               "nul\0byte"s,
                               "caf\xC3\xA9 \xE2\x80\xA8\xE2\x80\xA9 \xF0\x9D\x84\x9E",
                               "bad \xff\xC0\xAF \xED\xA0\x80 \xE2\x82",
                               "cut \xF0\x9D\x84"};
  // Negative zero must keep its sign, and the range runs from the smallest subnormal, 5e-324, to
  // the largest finite double, so both the choice of digits and the exponent form are compared.
  const double doubles[] = {0.0,
                            -0.0,
                            kNaN,
                            kInf,
                            -kInf,
                            0.1,
                            112.35,
                            -1e15,
                            1e16,
                            1e-7,
                            5e-324,
                            1e300,
                            -1.2635321889364134e+292,
                            std::numeric_limits<double>::max()};
  // The minimum has no positive counterpart in 64 bits, so a writer that negates a number before
  // printing its digits would overflow on it.
  const std::int64_t sizes[] = {0, -1, 100, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()};
  const std::uint64_t counts[] = {0, 1, std::numeric_limits<std::uint64_t>::max()};
  const std::int32_t rows[] = {0, -3, std::numeric_limits<std::int32_t>::max(),
                               std::numeric_limits<std::int32_t>::min()};
  // The index wraps, so callers may add any offset. The result is a copy, and the const references
  // bound to it below keep that copy alive for the round.
  const auto at = [](const auto& table, std::size_t i) { return table[i % std::size(table)]; };
  // The value is evaluated and copied even when it is not wanted; present only decides whether it
  // is kept.
  const auto maybe = [](bool present, auto value) {
    return present ? std::optional(value) : std::nullopt;
  };

  int mismatches = 0;
  // The first argument is the text under test and the second the tree writer's. Validity is
  // checked separately, so text that both writers got wrong in the same way still fails.
  const auto expect_same = [&](const varnel::json::JsonText& text, const std::string& tree_text) {
    // The counter grows only when a check fails, because && skips it otherwise. Failures after the
    // fifth are counted but not printed, which keeps one systematic difference from flooding the
    // log.
    if ((text != tree_text || !nlohmann::json::accept(text.str())) && ++mismatches <= 5) {
      ADD_FAILURE() << text << "\ninstead of\n" << tree_text;
    }
  };
  // 200 rounds go through the longest table, the 14 doubles, more than fourteen times, and the
  // shorter ones more often, so the pairings between tables keep shifting.
  for (std::size_t i = 0; i < 200; ++i) {
    const auto& text = at(texts, i);
    // Stepping by three still visits all eight texts, and it never lands on the same entry as text
    // in the same round. Two swapped fields therefore show up as a difference.
    const auto& other = at(texts, i * 3 + 1);
    const CompanyInfoPayload company{text, other, at(texts, i + 5)};
    // The shift halves the largest count to the largest signed 64-bit value, so the cast cannot
    // turn it negative.
    const HealthPayload health{
        other,         text,          at(texts, i + 2),
        {text, other}, {other, text}, static_cast<std::int64_t>(at(counts, i) >> 1)};
    expect_same(to_json(company), tree::to_json(company));
    expect_same(to_json(health), tree::to_json(health));

    const varnel::feed::Venues venues{{text, other}, {at(texts, i + 7)}, {}};
    expect_same(to_json(venues), tree::to_json(venues));
    // The fields are deliberately unrelated: round 0 is connected with no symbol, and both writers
    // must simply write that down.
    const ConnectionStatusPayload status{i % 2 == 0, maybe(i % 3 != 0, text), at(rows, i)};
    expect_same(to_json(status), tree::to_json(status));
    // Each optional field follows its own modulus, so present and absent fields mix in many ways.
    // In round 0 recording_error is present but empty, which must be written as "" and not as
    // null.
    const StatePayload state{maybe(i % 3 != 1, other),
                             i % 2 == 1,
                             at(counts, i),
                             at(rows, i + 1),
                             maybe(i % 4 != 0, company),
                             maybe(i % 5 != 0, health),
                             maybe(i % 6 == 0, text),
                             maybe(i % 7 != 0, at(counts, i + 3)),
                             maybe(i % 8 != 0, venues)};
    expect_same(to_json(state), tree::to_json(state));

    // An array of optionals, so that the missing side takes its turn as the fourth value.
    const std::optional<Aggressor> sides[] = {Aggressor::Buy, Aggressor::Sell, Aggressor::Mid,
                                              std::nullopt};
    const varnel::feed::TradeUpdate trade{text, at(doubles, i), at(sizes, i), other, sides[i % 4]};
    expect_same(to_json(trade), tree::to_json(trade));

    DepthUpdatePayload frame;
    // Zero to three levels, the even ones going to the bids and the odd ones to the asks. Round 3
    // gives two bids and one ask, and every fourth round leaves both lists empty.
    for (std::size_t level = 0; level < i % 4; ++level) {
      // The total is taken from the table and has nothing to do with the exchange sizes added
      // next, so a writer that summed them would differ.
      varnel::book::AggregatedLevel row{at(doubles, i + level), at(sizes, i + level), {}};
      // Zero to two exchanges: in round 3 the levels get none, one and two.
      for (std::size_t pair = 0; pair < (i + level) % 3; ++pair)
        row.exchanges.emplace_back(at(texts, i + level + pair), at(sizes, i + pair + 1));
      (level % 2 == 0 ? frame.bids : frame.asks).push_back(std::move(row));
    }
    // Presence and value vary apart from each other. Round 2 has a spread that is present but
    // infinite, which must read the same as an absent one.
    frame.spread = maybe(i % 2 == 0, at(doubles, i + 1));
    frame.best_bid = maybe(i % 3 == 0, at(doubles, i + 2));
    frame.best_ask = maybe(i % 5 != 0, at(doubles, i + 3));
    frame.update_count = at(counts, i);
    frame.pressure = at(doubles, i + 4);
    frame.pressure_z = maybe(i % 2 == 1, at(doubles, i + 5));
    frame.cumulative_delta = at(doubles, i + 6);
    // Narrowing keeps the low 32 bits, so the largest count becomes 4294967295, the top of this
    // field's range.
    frame.upticks = static_cast<std::uint32_t>(at(counts, i + 1));
    frame.downticks = i % 7 == 0 ? std::numeric_limits<std::uint32_t>::max() : 0;
    expect_same(to_json(frame), tree::to_json(frame));
  }
  // Gives the full number of differences, including those beyond the five printed.
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace varnel_gui
