// The feed session's streams one by one against varnel-sim (and a scripted server for what the
// simulator never sends): depth rows, refusals, notices, resets, a full queue, malformed frames,
// the tape, and the company line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "market/company.hpp"
#include "scripted_tws.hpp"
#include "session_records.hpp"
#include "sim_process.hpp"
#include "stream_helpers.hpp"
#include "varnel/feed/session.hpp"

namespace varnel::feed {
namespace {

namespace wire = ibkr::wire;
using namespace std::chrono_literals;
using ibkr::test::IoRunner;
using ibkr::test::LeveledText;
using ibkr::test::LogCapture;
using ibkr::test::same_book;
using ibkr::test::ScriptedTws;
using ibkr::test::settled_entry;
using ibkr::test::stream_entry;
using test_support::SimProcess;
using List = std::vector<SessionRecord>;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Where the first depth stream ends: at the reset that starts the next one (a 316 halt is asked
// for again after a reset; `resets_inside` resets before it belong to the stream) or at the first
// loss of the connection. Looks at each record once, as the records grow.
class FirstStream {
 public:
  explicit FirstStream(std::size_t resets_inside = 0) : resets_left_(resets_inside) {}
  // True once the stream's end is among `records`.
  bool operator()(const List& records) {
    for (; !over_ && scanned_ < records.size(); ++scanned_) {
      const SessionRecord& r = records[scanned_];
      if (std::holds_alternative<book::DepthUpdate>(r)) started_ = true;
      if (!started_) continue;
      if (std::holds_alternative<DepthReset>(r) && resets_left_-- == 0) over_ = true;
      if (const auto* h = std::get_if<Health>(&r);
          h && h->state == HealthState::Recovering && h->attempt > 0) {
        over_ = true;
      }
      if (over_) end_ = scanned_;
    }
    return over_;
  }
  // The stream's records (the health before its first row included).
  List of(const List& records) const {
    return List(records.begin(),
                records.begin() + static_cast<std::ptrdiff_t>(over_ ? end_ : records.size()));
  }

 private:
  std::size_t resets_left_;
  std::size_t scanned_ = 0;
  std::size_t end_ = 0;
  bool started_ = false;
  bool over_ = false;
};

List first_stream(const List& records, std::size_t resets_inside = 0) {
  FirstStream stream(resets_inside);
  stream(records);
  return stream.of(records);
}

// Done once the first depth stream is over.
std::function<bool(const List&)> first_stream_over(std::size_t resets_inside = 0) {
  return [stream = std::make_shared<FirstStream>(resets_inside)](const List& records) {
    return (*stream)(records);
  };
}

// The log's lines before the `nth` (from 1) that starts with `prefix`: what one stream's
// request saw before the session asked again.
std::vector<ibkr::test::LogLine> lines_before(const LogCapture& log, const std::string& prefix,
                                              std::size_t nth) {
  std::vector<ibkr::test::LogLine> out;
  for (auto& line : log.lines()) {
    if (line.text.starts_with(prefix) && --nth == 0) break;
    out.push_back(std::move(line));
  }
  return out;
}

std::size_t count_in(const std::vector<ibkr::test::LogLine>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const auto& l) { return l.text.starts_with(prefix); }));
}

std::vector<TradeUpdate> trades_of(const List& records) {
  std::vector<TradeUpdate> out;
  for (const auto& r : records) {
    if (const auto* t = std::get_if<TradeUpdate>(&r)) out.push_back(*t);
  }
  return out;
}

bool has_end(const List& records, StreamEnd::Stream stream) {
  return std::any_of(records.begin(), records.end(), [stream](const SessionRecord& r) {
    const auto* end = std::get_if<StreamEnd>(&r);
    return end != nullptr && end->stream == stream;
  });
}

// The first `n` of the lines, or all when there are fewer.
std::vector<LeveledText> first(std::vector<LeveledText> lines, std::size_t n) {
  if (lines.size() > n) lines.resize(n);
  return lines;
}

TEST(FeedStreams, DepthRowsArriveInOrderAndRebuildTheTrueBook) {
  LogCapture log;
  SimProcess sim({"--depth-rate", "5000", "--end-depth-after", "300"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until(first_stream_over())) << log.text();
  records.stop();
  const List rows = first_stream(records.all());
  EXPECT_EQ(count_of<book::DepthUpdate>(rows), 300u);
  const auto entry = settled_entry(sim, "depth", "ABAT");
  ASSERT_FALSE(entry.is_null()) << sim.log();
  EXPECT_EQ(entry["rows_sent"], 300);
  EXPECT_EQ(entry["num_rows"], 5);
  EXPECT_TRUE(same_book(book_of(rows), entry));

  const std::vector<LeveledText> expected{
      {spdlog::level::info, "Subscribing to market depth for ABAT (5 rows, smart_depth=true)"},
      {spdlog::level::info, "Market depth subscription active for ABAT"},
      {spdlog::level::warn,
       "Depth error for ABAT: TWS error 316: Market depth data has been HALTED. Please "
       "re-subscribe."},
      {spdlog::level::warn, "Market depth stream ended for ABAT"},
  };
  const auto depth_lines = [](const std::string& text) {
    return text.find("depth") != std::string::npos || text.starts_with("Depth");
  };
  EXPECT_EQ(first(log.leveled(depth_lines, spdlog::level::info), 4), expected) << log.text();
}

TEST(FeedStreams, RefusedDepthLogsOneErrorAndEndsTheStreamWithoutARow) {
  const struct {
    std::vector<std::string> sim_args;
    std::string error;
  } cases[] = {
      {{"--refuse-depth", "309"},
       "Failed to subscribe to market depth for ABAT: TWS error 309: Max number (3) of market "
       "depth "
       "requests has been reached"},
      {{"--refuse-depth", "10092"},
       "Failed to subscribe to market depth for ABAT: TWS error 10092: Deep market data is not "
       "supported for this combination of security type/exchange"},
      {{"--unknown-symbol", "ABAT"},
       "Failed to subscribe to market depth for ABAT: TWS error 200: No security definition has "
       "been found for the request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    LogCapture log;
    SimProcess sim(c.sim_args);
    IoRunner runner;
    Records records(runner, options_for(sim.port()));
    ASSERT_TRUE(records.take_until([](const List& r) {
      return has_end(r, StreamEnd::Stream::Depth);
    })) << log.text();
    records.stop();
    EXPECT_EQ(count_of<book::DepthUpdate>(records.all()), 0u);
    EXPECT_EQ(log.count("Subscribing to market depth for ABAT"), 1u);
    const auto errors = log.starting_with("Failed to subscribe to market depth");
    ASSERT_EQ(errors.size(), 1u) << log.text();
    EXPECT_EQ(errors[0].text, c.error);
    EXPECT_EQ(errors[0].level, spdlog::level::err);
    EXPECT_EQ(log.count("Market depth subscription active"), 0u);
    EXPECT_EQ(log.count("Market depth stream ended"), 0u);
  }
}

TEST(FeedStreams, DepthNoticeIsLoggedAndRowsGoOn) {
  LogCapture log;
  SimProcess sim({"--notice-2152", "--depth-rate", "5000", "--end-depth-after", "40"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until(first_stream_over())) << log.text();
  records.stop();
  EXPECT_EQ(count_of<book::DepthUpdate>(first_stream(records.all())), 40u);
  // One notice for the stream: the session's next request (after the 316) gets its own.
  std::vector<ibkr::test::LogLine> notices;
  for (auto& line : lines_before(log, "Subscribing to market depth for ABAT", 2)) {
    if (line.text.starts_with("Depth notice for ABAT: ")) notices.push_back(std::move(line));
  }
  ASSERT_EQ(notices.size(), 1u) << log.text();
  EXPECT_EQ(notices[0].level, spdlog::level::warn);
  EXPECT_NE(notices[0].text.find("Need additional market data permissions"), std::string::npos);
  EXPECT_EQ(notices[0].text.find("2152"), std::string::npos);  // the code is not shown
}

// After a 317 the book is emptied between the old rows and the rebuilt ones.
TEST(FeedStreams, ResetEmptiesTheBookBeforeTheRebuild) {
  LogCapture log;
  SimProcess sim({"--reset-after", "30", "--depth-rate", "5000", "--end-depth-after", "80"});
  IoRunner runner;
  auto options = options_for(sim.port());
  options.args.ibkr_rows = 10;
  Records records(runner, options);
  ASSERT_TRUE(records.take_until(first_stream_over(1))) << log.text();
  records.stop();
  const List rows = first_stream(records.all(), 1);
  std::size_t resets = 0, before_reset = 0;
  for (const auto& r : rows) {
    if (std::holds_alternative<DepthReset>(r)) ++resets;
    if (resets == 0 && std::holds_alternative<book::DepthUpdate>(r)) ++before_reset;
  }
  EXPECT_EQ(resets, 1u);
  EXPECT_EQ(before_reset, 30u);
  const auto entry = settled_entry(sim, "depth", "ABAT");
  EXPECT_EQ(entry["resets"], 1);
  EXPECT_TRUE(same_book(book_of(rows), entry));
  EXPECT_EQ(count_in(lines_before(log, "Subscribing to market depth for ABAT", 2),
                     "Depth error for ABAT: TWS error 317: Market depth data has been RESET."),
            1u)
      << log.text();
}

// While the session's queue is full nothing more is taken from the socket; once the consumer
// takes the records, delivery resumes in order and nothing is lost.
TEST(FeedStreams, FullQueueHoldsTheStreamAndLosesNothing) {
  LogCapture log;
  SimProcess sim({"--depth-rate", "20000", "--end-depth-after", "2500"});
  IoRunner runner;
  auto receiver = start_session(runner.executor(), options_for(sim.port()));
  ASSERT_TRUE(wait_until([&] { return receiver.size() >= kRecordCapacity; }));
  std::this_thread::sleep_for(200ms);
  const std::size_t held = receiver.size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(receiver.size(), held);
  EXPECT_FALSE(receiver.closed());
  List all;
  FirstStream stream;
  EXPECT_TRUE(wait_until([&] {
    receiver.try_receive_all(all);
    return stream(all);
  })) << log.text();
  const List rows = first_stream(all);
  EXPECT_EQ(count_of<book::DepthUpdate>(rows), 2500u);
  EXPECT_TRUE(same_book(book_of(rows), settled_entry(sim, "depth", "ABAT")));
}

// One buffer between the socket and the consumer: while the consumer takes nothing, the reader
// stops reading the socket (the simulator's sends back up well before the flood is out), and
// once it takes again every row arrives, in order.
TEST(FeedStreams, StalledConsumerStopsTheSocketReads) {
  constexpr int kRows = 1000000;
  SimProcess sim({"--flood-rows", std::to_string(kRows)});
  IoRunner runner;
  auto receiver = start_session(runner.executor(), options_for(sim.port()));
  // The simulator encodes the whole flood before its first row goes out: under a sanitizer on a
  // busy machine that takes many seconds.
  ASSERT_TRUE(wait_until([&] { return receiver.size() >= kRecordCapacity; }, 60s));
  const auto rows_sent = [&] {
    const auto entry = stream_entry(sim.dump(), "depth", "ABAT");
    return entry.is_null() ? 0 : entry["rows_sent"].get<int>();
  };
  // The socket's buffers fill, then the simulator can send no more.
  int before = -1;
  int now = rows_sent();
  while (now != before) {
    std::this_thread::sleep_for(300ms);
    before = now;
    now = rows_sent();
  }
  EXPECT_LT(now, kRows / 2);
  EXPECT_GE(receiver.size(), kRecordCapacity);

  List all;
  FirstStream stream;
  EXPECT_TRUE(wait_until(
      [&] {
        receiver.try_receive_all(all);
        return stream(all);
      },
      120s));
  const List rows = first_stream(all);
  EXPECT_EQ(count_of<book::DepthUpdate>(rows), static_cast<std::size_t>(kRows));
  EXPECT_TRUE(same_book(book_of(rows), settled_entry(sim, "depth", "ABAT")));
}

TEST(FeedStreams, DroppedConnectionEndsTheDepthStream) {
  LogCapture log;
  SimProcess sim({"--drop-after", "25", "--depth-rate", "5000"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until(first_stream_over())) << log.text();
  records.stop();
  EXPECT_EQ(count_of<book::DepthUpdate>(first_stream(records.all())), 25u);
  const auto error = log.starting_with("Depth error for ABAT: ");
  ASSERT_GE(error.size(), 1u) << log.text();
  EXPECT_NE(error[0].text.find("Connection to IBKR at 127.0.0.1:"), std::string::npos);
  EXPECT_TRUE(log.wait_for("Market depth stream ended for ABAT")) << log.text();
}

// A frame that cannot be decoded is dropped and the stream goes on; one that breaks the framing
// ends the connection.
TEST(FeedStreams, MalformedFrames) {
  for (const char* kind : {"short", "garbage", "unknown-id", "unterminated"}) {
    SCOPED_TRACE(kind);
    LogCapture log;
    SimProcess sim({"--malformed", kind, "--malformed-after", "3", "--depth-rate", "5000",
                    "--end-depth-after", "30"});
    IoRunner runner;
    Records records(runner, options_for(sim.port()));
    ASSERT_TRUE(records.take_until(first_stream_over())) << log.text();
    records.stop();
    EXPECT_EQ(count_of<book::DepthUpdate>(first_stream(records.all())), 30u) << log.text();
  }
  LogCapture log;
  SimProcess sim({"--malformed", "oversize", "--malformed-after", "3", "--depth-rate", "5000"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until(first_stream_over())) << log.text();
  records.stop();
  EXPECT_EQ(count_of<book::DepthUpdate>(first_stream(records.all())), 3u);
  EXPECT_TRUE(log.wait_for("Market depth stream ended for ABAT")) << log.text();
}

// The depth rows of a session against `tws` up to the end of its first depth stream.
List first_depth_rows(std::uint16_t port) {
  IoRunner runner;
  Records records(runner, options_for(port));
  EXPECT_TRUE(records.take_until(first_stream_over()));
  records.stop();
  List rows;
  for (const auto& r : first_stream(records.all())) {
    if (std::holds_alternative<book::DepthUpdate>(r)) rows.push_back(r);
  }
  return rows;
}

// TWS's 1101 after the answer to the first REQ_CURRENT_TIME (the depth request's barrier) only:
// the streams asked for again then run on.
bool first_current_time(const wire::ClientMessage& request, bool& answered) {
  if (!std::holds_alternative<wire::ReqCurrentTime>(request) || answered) return false;
  answered = true;
  return true;
}

// 1101: TWS lost every market-data subscription. Each open stream ends (the consumer shows the
// connection as lost) instead of staying open and frozen.
TEST(FeedStreams, DataLostEndsEveryStream) {
  LogCapture log;
  auto script = [answered = false](const wire::ClientMessage& request, int version,
                                   std::string& out) mutable {
    if (const auto* req = std::get_if<wire::ReqMktDepth>(&request)) {
      (void)wire::encode(out, wire::MarketDepthL2{req->req_id, 0, "NSDQ", 0, 1, 10.01, 100.7, true},
                         version);
      (void)wire::encode(out, wire::MarketDepth{req->req_id, 0, 0, 0, 10.02, 300}, version);
    } else if (first_current_time(request, answered)) {
      (void)wire::encode(out, wire::CurrentTime{1767364200}, version);
      (void)wire::encode(out,
                         wire::ErrMsg{-1, 1101,
                                      "Connectivity between IB and Trader Workstation has been "
                                      "restored - data lost.",
                                      "", 0},
                         version);
    }
  };
  ScriptedTws tws(200, script);
  const auto records = first_depth_rows(tws.port());
  ASSERT_EQ(records.size(), 2u);
  const auto& l2 = std::get<book::DepthUpdate>(records[0]);
  EXPECT_EQ(l2.market_maker, "NSDQ");
  EXPECT_EQ(l2.side, book::Side::Bid);
  EXPECT_EQ(l2.size, 100);
  const auto& plain = std::get<book::DepthUpdate>(records[1]);
  EXPECT_EQ(plain.market_maker, "");
  EXPECT_EQ(plain.side, book::Side::Ask);
  EXPECT_EQ(plain.price, 10.02);
  // What the first depth request saw, before the session asked again.
  const auto seen = lines_before(log, "Subscribing to market depth for ABAT", 2);
  EXPECT_EQ(count_in(seen, "TWS notice 1101: "), 1u) << log.text();
  EXPECT_EQ(count_in(seen,
                     "Depth error for ABAT: TWS error 1101: Connectivity between IB and "
                     "Trader Workstation has been restored - data lost."),
            1u)
      << log.text();
  EXPECT_EQ(count_in(seen, "Market depth stream ended for ABAT"), 1u);
}

// An over-long market maker is cut to 64 bytes, never inside a UTF-8 sequence, on the way into
// the record; shorter ones arrive whole. The stream ends with a 1101.
TEST(FeedStreams, LongMarketMakersAreCutAtACharacter) {
  struct Case {
    std::string sent;
    std::string expected;
  };
  const std::string a62(62, 'a');
  const std::vector<Case> cases{
      {"", ""},
      {"NSDQ", "NSDQ"},
      {a62 + "bb", a62 + "bb"},                      // exactly 64: whole
      {a62 + "bbc", a62 + "bb"},                     // 65 ASCII: the last byte goes
      {a62 + "b\xC3\xA9", a62 + "b"},                // a 2-byte character across the limit
      {a62 + "\xE2\x82\xAC", a62},                   // a 3-byte character across the limit
      {a62 + "\xC3\xA9\xC3\xA9", a62 + "\xC3\xA9"},  // one that ends at it is kept
  };
  auto script = [&cases, answered = false](const wire::ClientMessage& request, int version,
                                           std::string& out) mutable {
    if (const auto* req = std::get_if<wire::ReqMktDepth>(&request)) {
      for (std::size_t i = 0; i < cases.size(); ++i) {
        (void)wire::encode(out,
                           wire::MarketDepthL2{req->req_id, static_cast<int>(i % 5), cases[i].sent,
                                               1, 0, 10.25, 7, true},
                           version);
      }
    } else if (first_current_time(request, answered)) {
      (void)wire::encode(out, wire::CurrentTime{1767364200}, version);
      (void)wire::encode(out, wire::ErrMsg{-1, 1101, "data lost", "", 0}, version);
    }
  };
  ScriptedTws tws(200, script);
  const auto records = first_depth_rows(tws.port());
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto* update = std::get_if<book::DepthUpdate>(&records[i]);
    ASSERT_NE(update, nullptr) << i;
    EXPECT_EQ(update->market_maker, cases[i].expected) << i;
    EXPECT_EQ(update->position, static_cast<int>(i % 5));
    EXPECT_EQ(update->operation, book::Operation::Update);
    EXPECT_EQ(update->side, book::Side::Ask);
    EXPECT_EQ(update->price, 10.25);
    EXPECT_EQ(update->size, 7);
  }
}

// The ticks the simulator sent, as the records they must become.
std::vector<TradeUpdate> expected_trades(const nlohmann::json& entry) {
  std::vector<TradeUpdate> out;
  for (const auto& t : entry["ticks"]) {
    out.push_back(TradeUpdate{utc_time_of_day(t["time"].get<std::int64_t>()),
                              t["price"].get<double>(), t["size"].get<std::int64_t>(),
                              t["exchange"].get<std::string>(), std::nullopt});
  }
  return out;
}

// Ticks arrive in order and converted; a competing session (10197) pauses the stream with one
// WARN, and the stream stays open (TWS resumes it on the same request).
TEST(FeedStreams, TicksArriveInOrderAndACompetingSessionOnlyPausesThem) {
  LogCapture log;
  SimProcess sim({"--trade-rate", "500", "--end-trades-after", "25"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until([](const List& r) { return trades_of(r).size() >= 25; }))
      << log.text();
  ASSERT_TRUE(log.wait_for("Trade tick error for ABAT: TWS error 10197")) << log.text();
  // The tape stays open through the pause: it ends when the session is let go.
  records.stop();
  ASSERT_TRUE(log.wait_for("Trade tick stream ended for ABAT")) << log.text();
  const auto entry = settled_entry(sim, "ticks", "ABAT");
  ASSERT_FALSE(entry.is_null()) << sim.log();
  EXPECT_EQ(entry["tick_type"], "AllLast");
  auto trades = trades_of(records.all());
  ASSERT_GE(trades.size(), 25u);
  trades.resize(25);
  EXPECT_EQ(trades, expected_trades(entry));

  const std::vector<LeveledText> expected{
      {spdlog::level::info, "Subscribing to tick-by-tick trades for ABAT"},
      {spdlog::level::info, "Trade tick subscription active for ABAT"},
      {spdlog::level::warn,
       "Trade tick error for ABAT: TWS error 10197: No market data during competing session"},
      {spdlog::level::warn, "Trade tick stream ended for ABAT"},
  };
  // The tape's own lines; the session's health lines name the trades too.
  const auto trade_lines = [](const std::string& text) {
    return text.find("rade") != std::string::npos && !text.starts_with("Feed health");
  };
  EXPECT_EQ(first(log.leveled(trade_lines, spdlog::level::info), 4), expected) << log.text();
}

TEST(FeedStreams, RefusedTradesLogOneErrorAndEndTheStreamWithoutATrade) {
  LogCapture log;
  SimProcess sim({"--unknown-symbol", "ZZZZ"});
  IoRunner runner;
  auto options = options_for(sim.port());
  options.symbol = "ZZZZ";
  Records records(runner, options);
  ASSERT_TRUE(records.take_until([](const List& r) {
    return has_end(r, StreamEnd::Stream::Trades);
  })) << log.text();
  records.stop();
  EXPECT_TRUE(trades_of(records.all()).empty());
  const auto errors = log.starting_with("Failed to subscribe to trades for ZZZZ: ");
  ASSERT_EQ(errors.size(), 1u) << log.text();
  EXPECT_EQ(
      errors[0].text,
      "Failed to subscribe to trades for ZZZZ: TWS error 200: No security definition has been "
      "found for the request");
  EXPECT_EQ(errors[0].level, spdlog::level::err);
  EXPECT_EQ(log.count("Trade tick subscription active"), 0u);
  EXPECT_EQ(log.count("Trade tick stream ended"), 0u);
}

// Errors that leave the subscription running (a notice, a competing session) are logged, and the
// trades after them still come, until a refusal ends the stream. (A scripted server sends them.)
TEST(FeedStreams, ErrorInTheMiddleOfTheTapeIsLoggedAndTradesGoOn) {
  LogCapture log;
  auto script = [](const wire::ClientMessage& request, int version, std::string& out) {
    const auto* req = std::get_if<wire::ReqTickByTickData>(&request);
    if (req == nullptr) return;
    const int id = req->req_id;
    (void)wire::encode(out, wire::TickByTick{id, 2, 80005, 12.34, 100.0, false, false, "ARCA", ""},
                       version);
    (void)wire::encode(
        out, wire::ErrMsg{id, 10090, "Part of requested market data is not subscribed.", "", 0},
        version);
    (void)wire::encode(out, wire::TickByTick{id, 2, 80006, 12.35, 0.5, false, true, "", "I"},
                       version);
    (void)wire::encode(
        out, wire::ErrMsg{id, 10197, "No market data during competing session", "", 0}, version);
    (void)wire::encode(out, wire::TickByTick{id, 2, 80007, 12.36, 200.0, false, false, "IEX", ""},
                       version);
    (void)wire::encode(out, wire::ErrMsg{id, 10189, "Failed to request tick-by-tick data.", "", 0},
                       version);
  };
  ScriptedTws tws(200, script);
  IoRunner runner;
  Records records(runner, options_for(tws.port()));
  ASSERT_TRUE(records.take_until([](const List& r) {
    return has_end(r, StreamEnd::Stream::Trades);
  })) << log.text();
  records.stop();
  const std::vector<TradeUpdate> expected{{"22:13:25", 12.34, 100, "ARCA", std::nullopt},
                                          {"22:13:26", 12.35, 0, "", std::nullopt},
                                          {"22:13:27", 12.36, 200, "IEX", std::nullopt}};
  EXPECT_EQ(trades_of(records.all()), expected);
  const auto errors = log.starting_with("Trade tick error for ABAT: ");
  ASSERT_EQ(errors.size(), 3u) << log.text();
  EXPECT_EQ(errors[0].text,
            "Trade tick error for ABAT: TWS error 10090: Part of requested market data is not "
            "subscribed.");
  EXPECT_EQ(errors[0].level, spdlog::level::warn);
  EXPECT_EQ(log.count("Trade tick stream ended for ABAT"), 1u);
}

std::optional<CompanyInfo> company_of(const List& records) {
  for (const auto& r : records) {
    if (const auto* c = std::get_if<CompanyInfo>(&r)) return *c;
  }
  return std::nullopt;
}

TEST(FeedStreams, CompanyOfOneMatch) {
  LogCapture log;
  SimProcess sim;
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until([](const List& r) { return company_of(r).has_value(); }))
      << log.text();
  records.stop();
  const auto truth = sim::company_for("ABAT");
  EXPECT_EQ(*company_of(records.all()),
            (CompanyInfo{truth.long_name, truth.industry, truth.category}));
  const auto line = log.starting_with("ABAT: ");
  ASSERT_EQ(line.size(), 1u) << log.text();
  EXPECT_EQ(line[0].level, spdlog::level::info);
  EXPECT_EQ(line[0].text,
            "ABAT: " + truth.long_name + " | " + truth.industry + " / " + truth.category);
}

// Answers REQ_CONTRACT_DATA with the given matches, then CONTRACT_DATA_END; or with `error`.
ScriptedTws::Script answer_with(std::vector<wire::ContractData> matches,
                                std::optional<wire::ErrMsg> error = std::nullopt) {
  return [matches, error](const wire::ClientMessage& request, int version, std::string& out) {
    const auto* req = std::get_if<wire::ReqContractData>(&request);
    if (req == nullptr) return;
    if (error) {
      auto e = *error;
      e.id = req->req_id;
      (void)wire::encode(out, e, version);
      return;
    }
    for (auto m : matches) {
      m.req_id = req->req_id;
      (void)wire::encode(out, m, version);
    }
    (void)wire::encode(out, wire::ContractDataEnd{req->req_id}, version);
  };
}

wire::ContractData match(std::string long_name, std::string industry, std::string category) {
  wire::ContractData m;
  m.symbol = "ABAT";
  m.sec_type = "STK";
  m.exchange = "SMART";
  m.currency = "USD";
  m.long_name = std::move(long_name);
  m.industry = std::move(industry);
  m.category = std::move(category);
  return m;
}

// What the simulator never answers (an error while the streams run, several matches, none, empty
// texts): a scripted server, which leaves the streams unanswered.
TEST(FeedStreams, CompanyAnswers) {
  const struct {
    const char* name;
    std::vector<wire::ContractData> matches;
    std::optional<wire::ErrMsg> error;
    std::optional<CompanyInfo> expected;
    std::string line;
    spdlog::level::level_enum level;
  } cases[] = {
      {"an error gives nothing and one warning",
       {},
       wire::ErrMsg{0, 200, "No security definition has been found for the request", "", 0},
       std::nullopt,
       "Failed to fetch contract details for ABAT: TWS error 200: No security definition has "
       "been found for the request",
       spdlog::level::warn},
      {"several matches: the first is used",
       {match("FIRST INC", "Industrial", "Batteries"), match("SECOND INC", "Energy", "Oil")},
       std::nullopt,
       CompanyInfo{"FIRST INC", "Industrial", "Batteries"},
       "ABAT: FIRST INC | Industrial / Batteries",
       spdlog::level::info},
      {"empty list",
       {},
       std::nullopt,
       std::nullopt,
       "No contract details found for ABAT",
       spdlog::level::warn},
      {"empty industry and category are a result",
       {match("ABAT INC", "", "")},
       std::nullopt,
       CompanyInfo{"ABAT INC", "", ""},
       "ABAT: ABAT INC |  / ",
       spdlog::level::info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ScriptedTws tws(200, answer_with(c.matches, c.error));
    IoRunner runner;
    Records records(runner, options_for(tws.port()));
    ASSERT_TRUE(log.wait_for(c.line)) << log.text();
    // The company record, when there is one, is pushed right after its line is logged.
    if (c.expected) {
      EXPECT_TRUE(records.take_until([](const List& r) { return company_of(r).has_value(); }, 5s));
    } else {
      records.take_until([](const List&) { return false; }, 100ms);
    }
    records.stop();
    EXPECT_EQ(company_of(records.all()), c.expected);
    const auto lines = log.starting_with(c.line);
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_EQ(lines[0].level, c.level);
  }
}

}  // namespace
}  // namespace varnel::feed
