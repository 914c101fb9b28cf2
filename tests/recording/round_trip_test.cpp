// Every kind of line written by lines.hpp through a Sink, plain and gzip, and read back by the
// Reader: the same records, texts included (invalid UTF-8 comes back repaired), prices to the
// bit, a price that was not finite as NaN.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../json/number_cases.hpp"
#include "temp_dir.hpp"
#include "varnel/recording/lines.hpp"
#include "varnel/recording/reader.hpp"
#include "varnel/recording/sink.hpp"

namespace varnel::recording {
namespace {

// The ends of the integer ranges, which every_kind() puts into positions, sizes and receive times.
// The 64-bit maximum, 2^63 - 1, has no exact double, so a number that passed through floating
// point on its way back would not compare equal.
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();

// Quotes, backslashes, controls, valid UTF-8 (é) and one byte that is not UTF-8.
const std::string kNasty =
    "q\"b\\s/\n\t\x01\x1f"
    "caf\xC3\xA9 \xFF"
    "end";
// What a reader gets back: the stray byte as U+FFFD.
const std::string kNastyRead =
    "q\"b\\s/\n\t\x01\x1f"
    "caf\xC3\xA9 \xEF\xBF\xBD"
    "end";

// Maps exactly one text: whatever is not kNasty is expected back unchanged. Another text with
// invalid UTF-8 added to every_kind() would need its repaired form here.
std::string repaired(const std::string& text) {
  return text == kNasty ? kNastyRead : text;
}

// A record with the receive time it is written under; the time is an argument of the writer, not a
// part of the record, so both are kept for the comparison.
struct Written {
  feed::SessionRecord record;
  std::int64_t received_us;
};

// The order of this list is the order of the lines in the file, and the test matches records to it
// by index. Most receive times count up from `received`; the fixed ones (0, -1 and the two
// extremes) break that order on purpose-free data, as nothing here needs times to rise.
std::vector<Written> every_kind() {
  using book::Operation;
  using book::Side;
  std::vector<Written> out;
  out.push_back({feed::CompanyInfo{kNasty, "Technology", ""}, 1700000000000000});
  out.push_back({feed::DepthReset{}, 0});
  std::int64_t received = 1700000000000001;
  const std::optional<book::Aggressor> sides[] = {book::Aggressor::Buy, book::Aggressor::Sell,
                                                  book::Aggressor::Mid, std::nullopt};
  int i = 0;
  // Each number case goes out once as a depth price and once as a trade price, while the
  // remainders of i vary the other fields. For i = 5: operation value 2, side Ask, size 500,
  // market maker kNasty, exchange empty, aggressor sides[1], which is Sell.
  for (const auto& c : json::test::kNumberCases) {
    const auto op = static_cast<Operation>(i % 3);
    const auto side = i % 2 == 0 ? Side::Bid : Side::Ask;
    out.push_back(
        {book::DepthUpdate{i, op, side, c.value, 100 * i, i % 2 ? kNasty : ""}, received++});
    out.push_back(
        {feed::TradeUpdate{"14:30:01", c.value, i, i % 2 ? "" : kNasty, sides[i % 4]}, received++});
    ++i;
  }
  // Position, size and receive time are at the same extreme in one record, so fields swapped or
  // narrowed by the reader cannot hide behind small values.
  out.push_back(
      {book::DepthUpdate{kI32Max, Operation::Update, Side::Bid, 1.0, kI64Max, "A"}, kI64Max});
  out.push_back(
      {book::DepthUpdate{kI32Min, Operation::Delete, Side::Ask, 1.0, kI64Min, "B"}, kI64Min});
  out.push_back({feed::TradeUpdate{"00:00:00", 0.5, -1, "NYSE", std::nullopt}, -1});
  for (const auto state :
       {feed::HealthState::Connecting, feed::HealthState::Live, feed::HealthState::Stale,
        feed::HealthState::Recovering, feed::HealthState::Stopped}) {
    feed::Health health;
    health.state = state;
    health.reason = state == feed::HealthState::Stale ? kNasty : "connectivity lost";
    // The streams apart from the whole, each in a state of its own; "waiting" is a stream's only.
    health.depth.state = feed::HealthState::Live;
    // Only Recovering gives the trades stream a state different from the whole; there the line has
    // to carry recovering, live and waiting side by side.
    health.trades.state =
        state == feed::HealthState::Recovering ? feed::HealthState::Waiting : state;
    out.push_back({health, received++});
  }
  out.push_back({feed::StreamEnd{feed::StreamEnd::Stream::Depth, kNasty}, received++});
  out.push_back({feed::StreamEnd{feed::StreamEnd::Stream::Trades, "refused"}, received++});
  return out;
}

// Compares bits because == would take -0.0 for 0.0. An infinity or NaN that was written has to
// come back as NaN, whatever its sign or payload.
bool same_price(double got, double want) {
  if (!std::isfinite(want)) return std::isnan(got);
  return std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want);
}

// The ASSERT leaves only this function, so after an entry of the wrong kind the caller goes on to
// the next record.
template <typename T>
void expect_entry(const Entry& got, const T& want) {
  const auto* g = std::get_if<T>(&got);
  ASSERT_NE(g, nullptr) << "entry " << got.index();
  EXPECT_EQ(*g, want);
}

// The type of the written record decides which type the read entry must hold. Company, health and
// end records come back as the reader's own types, so the expected value is built from the written
// one first.
void expect_read_as_written(const Record& got, const Written& want, const std::string& symbol) {
  EXPECT_EQ(got.received_us, want.received_us);
  std::visit(
      [&](const auto& w) {
        using W = std::decay_t<decltype(w)>;
        // Compared field by field, since a price that was not finite is expected as NaN, and NaN
        // is unequal even to itself.
        if constexpr (std::is_same_v<W, book::DepthUpdate>) {
          const auto* g = std::get_if<book::DepthUpdate>(&got.entry);
          ASSERT_NE(g, nullptr);
          EXPECT_EQ(g->position, w.position);
          EXPECT_EQ(g->operation, w.operation);
          EXPECT_EQ(g->side, w.side);
          EXPECT_TRUE(same_price(g->price, w.price)) << g->price << " for " << w.price;
          EXPECT_EQ(g->size, w.size);
          EXPECT_EQ(g->market_maker, repaired(w.market_maker));
        } else if constexpr (std::is_same_v<W, feed::DepthReset>) {
          EXPECT_TRUE(std::holds_alternative<feed::DepthReset>(got.entry));
        } else if constexpr (std::is_same_v<W, feed::TradeUpdate>) {
          const auto* g = std::get_if<feed::TradeUpdate>(&got.entry);
          ASSERT_NE(g, nullptr);
          EXPECT_EQ(g->time, w.time);
          EXPECT_TRUE(same_price(g->price, w.price)) << g->price << " for " << w.price;
          EXPECT_EQ(g->size, w.size);
          EXPECT_EQ(g->exchange, repaired(w.exchange));
          EXPECT_EQ(g->side, w.side);
        } else if constexpr (std::is_same_v<W, feed::CompanyInfo>) {
          // The symbol comes from the argument given to the writer, as CompanyInfo does not hold
          // it, and it is repaired like the other texts.
          const feed::CompanyInfo info{repaired(w.long_name), w.industry, w.category};
          expect_entry(got.entry, Company{repaired(symbol), info});
        } else if constexpr (std::is_same_v<W, feed::Health>) {
          expect_entry(got.entry,
                       HealthChange{w.state, repaired(w.reason), w.depth.state, w.trades.state});
        } else if constexpr (std::is_same_v<W, feed::StreamEnd>) {
          expect_entry(got.entry, StreamEnded{w.stream, repaired(w.reason)});
        }
      },
      want.record);
}

TEST(RoundTrip, EveryKindPlainAndGzip) {
  test::TempDir dir;
  const std::string symbol = kNasty;
  const auto written = every_kind();
  std::string text;
  append_header(text, symbol, 1781646521123456, "varnel-tap 127.0.0.1:7497");
  // Both files get these same bytes, built once, so a difference between the two passes comes from
  // the sink or the reader.
  for (const auto& w : written) append_record(text, w.record, symbol, w.received_us);

  for (const std::string name : {"session.jsonl", "session.jsonl.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    {
      const auto sink = Sink::open(path);
      // Splits after the first newline at or past the middle, so both writes hold whole lines. For
      // "aa\nbb\ncc\n", 9 bytes, the search starts at 4, finds the newline at 5 and gives 6: two
      // lines, then one.
      const std::size_t half = text.find('\n', text.size() / 2) + 1;
      ASSERT_TRUE(sink->write(std::string_view(text).substr(0, half)));
      // The flush between the writes puts a flush point inside the gzip stream, which the reader
      // must read across.
      ASSERT_TRUE(sink->flush());
      ASSERT_TRUE(sink->write(std::string_view(text).substr(half)));
      ASSERT_TRUE(sink->close());
      EXPECT_FALSE(sink->failure());
    }
    if (!path.ends_with(".gz")) {
      EXPECT_EQ(test::read_file(path), text);  // a plain sink writes the lines as they are
    } else {
      EXPECT_EQ(test::read_file(path).substr(0, 2), "\x1f\x8b") << "not gzip";
    }

    Reader reader(path);
    EXPECT_EQ(reader.path(), path);
    EXPECT_EQ(reader.line(), 1);
    EXPECT_EQ(reader.header().version, 1);
    EXPECT_EQ(reader.header().symbol, kNastyRead);
    // The start time is given in microseconds and read back as UTC text; the last six digits of
    // the number, 123456, are the fraction.
    EXPECT_EQ(reader.header().started_utc, "2026-06-16T21:48:41.123456Z");
    EXPECT_EQ(reader.header().source, "varnel-tap 127.0.0.1:7497");
    for (std::size_t i = 0; i < written.size(); ++i) {
      const auto record = reader.next();
      ASSERT_TRUE(record) << "record " << i;
      EXPECT_EQ(reader.line(), static_cast<std::int64_t>(i) + 2);
      expect_read_as_written(*record, written[i], symbol);
    }
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.next());  // the end stays the end
  }
}

// Any finite double, and the two-decimal prices of a real book, come back to the bit: the reader
// must not take a faster but inexact route from digits to double.
TEST(RoundTrip, PricesToTheBit) {
  // A fixed seed gives the same prices on each run, so a failing one can be reproduced.
  std::mt19937_64 rng(11);
  std::vector<double> prices;
  while (prices.size() < 20000) {
    // Random bits reach the whole exponent range, subnormals and negative numbers included;
    // patterns that are infinities or NaN are left out, as they do not come back to the bit.
    const double any = std::bit_cast<double>(rng());
    if (std::isfinite(any)) prices.push_back(any);
    prices.push_back(static_cast<double>(rng() % 1'000'000) / 100.0);
    prices.push_back(static_cast<double>(rng() % 100'000) / 10'000.0 + 0.1);
  }
  std::string text;
  append_header(text, "ABAT", 0, "test");
  for (const double price : prices)
    append_trade(text, feed::TradeUpdate{"09:30:00", price, 1, "", std::nullopt}, 1);
  test::TempDir dir;
  const std::string path = dir.file("prices.jsonl");
  test::write_file(path, text);
  Reader reader(path);
  for (const double price : prices) {
    const auto record = reader.next();
    ASSERT_TRUE(record);
    const double got = std::get<feed::TradeUpdate>(record->entry).price;
    ASSERT_TRUE(same_price(got, price)) << std::hexfloat << got << " for " << price;
  }
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace varnel::recording
