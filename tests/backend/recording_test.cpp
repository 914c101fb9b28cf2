// --record in the window's backend, against varnel-sim: the records the pumps take land in the
// recording in order, after its header, across symbol changes; a recording that cannot be
// written is said once (log, event, state) while the market keeps reaching the page.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "backend_fixture.hpp"
#include "temp_dir.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel_gui::test {
namespace {

using nlohmann::json;
namespace recording = varnel::recording;

// A fresh directory for one test's files, removed with them.
using varnel::test_support::TempDir;

using Row = std::tuple<std::int32_t, std::string, double, std::int64_t>;

std::vector<Row> rows_of(const varnel::book::SideMap& side) {
  std::vector<Row> rows;
  for (const auto& [position, row] : side) {
    rows.emplace_back(position, row.market_maker, row.price, row.size);
  }
  return rows;
}

// A recording read back whole, and the book its depth lines build.
struct ReadBack {
  recording::Header header;
  std::vector<recording::Record> records;
  varnel::book::Ordelle book{"REPLAY"};
  std::vector<std::string> trades;  // as the page's JSON
  std::vector<std::string> health;  // states
  std::vector<std::string> company_symbols;
};

ReadBack read_back(const std::string& path) {
  recording::Reader reader(path);
  ReadBack out;
  out.header = reader.header();
  std::int64_t last_us = 0;
  while (auto record = reader.next()) {
    EXPECT_GE(record->received_us, last_us) << "line " << reader.line();
    last_us = record->received_us;
    std::visit(
        [&](const auto& entry) {
          using T = std::decay_t<decltype(entry)>;
          if constexpr (std::is_same_v<T, varnel::book::DepthUpdate>) {
            out.book.apply_update(entry);
          } else if constexpr (std::is_same_v<T, varnel::feed::DepthReset>) {
            varnel::feed::apply_depth_record(out.book, entry);
          } else if constexpr (std::is_same_v<T, varnel::feed::TradeUpdate>) {
            out.trades.push_back(to_json(entry).str());
          } else if constexpr (std::is_same_v<T, recording::HealthChange>) {
            out.health.emplace_back(varnel::feed::to_string(entry.state));
          } else if constexpr (std::is_same_v<T, recording::Company>) {
            out.company_symbols.push_back(entry.symbol);
          }
        },
        record->entry);
    out.records.push_back(std::move(*record));
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Recording : public BackendFixture {
 protected:
  void start_recording(const std::string& path, std::vector<std::string> sim_args) {
    sim_.emplace(std::move(sim_args));
    varnel::config::Args args;
    args.port = sim_->port();
    args.record = path;
    make(args);
  }

  // The failure `message` is said once (one error line, one event, the state) and the market
  // keeps reaching the page long after it.
  void expect_said_once_and_the_market_goes_on(const std::string& message) {
    ASSERT_TRUE(connect("ABAT").ok);
    ASSERT_TRUE(port_->wait_for_count(kRecordingFailedEvent, 1)) << log_.text();
    const auto frames = port_->payloads(kDepthUpdateEvent).size();
    const auto trades = port_->payloads(kTradeUpdateEvent).size();
    // Each of these took a batch and flushed the recording again.
    EXPECT_TRUE(port_->wait_for_count(kTradeUpdateEvent, trades + 100, 20s));
    EXPECT_TRUE(port_->wait_for_count(kDepthUpdateEvent, frames + 5, 20s));

    const std::vector<std::string> said{json{{"message", message}}.dump()};
    EXPECT_EQ(port_->payloads(kRecordingFailedEvent), said);
    EXPECT_EQ(log_.count("error Recording failed"), 1u) << log_.text();
    EXPECT_NE(log_.text().find("error " + message), std::string::npos) << log_.text();
    const auto state = state_json();
    EXPECT_EQ(state["recording_error"], message);
    EXPECT_EQ(state["connected"], true);
  }

  TempDir dir_;
};

TEST_F(Recording, EveryRecordTakenIsInTheFileInOrderAfterTheHeader) {
  for (const std::string name : {"day.jsonl", "day.jsonl.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_.file(name);
    start_recording(path, {"--depth-rate", "400", "--trade-rate", "150"});
    ASSERT_TRUE(connect("ABAT").ok);
    ASSERT_TRUE(port_->wait_for_count(kTradeUpdateEvent, 60, 20s));
    ASSERT_TRUE(port_->wait_for_count(kCompanyInfoEvent, 1));
    ASSERT_TRUE(call("disconnect").ok);
    const auto book = *inspect().book;  // the stopped pump's, all it took
    close();

    const ReadBack got = read_back(path);
    EXPECT_EQ(got.header.version, 1);
    EXPECT_EQ(got.header.symbol, "ABAT");
    EXPECT_EQ(got.header.source, "varnel-gui 127.0.0.1:" + std::to_string(sim_->port()));
    EXPECT_EQ(got.book.update_count, book.update_count);
    EXPECT_EQ(rows_of(got.book.bids), rows_of(book.bids));
    EXPECT_EQ(rows_of(got.book.asks), rows_of(book.asks));
    EXPECT_EQ(got.trades, port_->payloads(kTradeUpdateEvent));
    EXPECT_EQ(got.health, health_states());
    EXPECT_EQ(got.company_symbols, std::vector<std::string>{"ABAT"});
    ASSERT_FALSE(got.records.empty());
    EXPECT_TRUE(std::holds_alternative<recording::HealthChange>(got.records.front().entry));
    if (name.ends_with(".gz")) {
      EXPECT_EQ(read_file(path).substr(0, 2), "\x1f\x8b");
    }

    // The next case starts from nothing.
    supervisor_->finish();
    supervisor_.reset();
    port_->clear();
  }
}

// What the pump has taken is in the file as soon as it has caught up, not at the end.
TEST_F(Recording, AQuietMarketIsInTheFileWhileItRuns) {
  const std::string path = dir_.file("quiet.jsonl");
  start_recording(path, {"--depth-rate", "0", "--trade-rate", "0"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kCompanyInfoEvent, 1));
  ASSERT_TRUE(port_->wait_for_count(kDepthUpdateEvent, 1));
  EXPECT_TRUE(eventually([&] {
    const auto count = inspect().update_count;
    const ReadBack got = read_back(path);
    return count > 0 && got.book.update_count == count && got.company_symbols.size() == 1;
  })) << read_file(path);
}

// One recording per run: the header names the first symbol, each connection's company line its
// own, and the records of both connections follow in order.
TEST_F(Recording, ASymbolChangeGoesOnInTheSameRecording) {
  const std::string path = dir_.file("run.jsonl");
  start_recording(path, {"--depth-rate", "100"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kCompanyInfoEvent, 1));
  ASSERT_TRUE(connect("MSFT").ok);
  ASSERT_TRUE(port_->wait_for_count(kCompanyInfoEvent, 2));
  close();

  const ReadBack got = read_back(path);
  EXPECT_EQ(got.header.symbol, "ABAT");
  EXPECT_EQ(got.company_symbols, (std::vector<std::string>{"ABAT", "MSFT"}));
  EXPECT_EQ(got.health, health_states());
  EXPECT_EQ(got.health, (std::vector<std::string>{"connecting", "live", "connecting", "live"}));
  const std::string text = read_file(path);
  std::size_t headers = 0;
  for (auto at = text.find(R"("kind":"header")"); at != std::string::npos;
       at = text.find(R"("kind":"header")", at + 1)) {
    ++headers;
  }
  EXPECT_EQ(headers, 1u);
}

TEST_F(Recording, APathThatCannotBeOpenedIsSaidOnce) {
  const std::string path = dir_.file("missing/rec.jsonl");
  start_recording(path, {"--depth-rate", "200", "--trade-rate", "200"});
  expect_said_once_and_the_market_goes_on("Recording failed: cannot record to " + path +
                                          ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
}

TEST_F(Recording, AFullDiskIsSaidOnceNotPerRecord) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
  start_recording("/dev/full", {"--depth-rate", "200", "--trade-rate", "200"});
  expect_said_once_and_the_market_goes_on(
      "Recording failed: cannot write /dev/full: No space left on device");
}

}  // namespace
}  // namespace varnel_gui::test
