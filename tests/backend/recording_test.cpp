// --record in the window's backend, against varnel-sim: the records the pumps take land in the
// recording in order, after its header, across symbol changes; a recording that cannot be
// written is said once (log, event, state) while the market keeps reaching the page. And the
// Recorder alone against files that take its lines slowly or not at all (FIFOs): it never waits
// for them, holds a bounded amount, and ends the file at a whole line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>
#include <tuple>

#include "backend_fixture.hpp"
#include "recorder.hpp"
#include "temp_dir.hpp"
#include "varnel/book/aggressor.hpp"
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
  // Trades whose recorded side is not the one the book built so far gives, and each side's count.
  std::size_t wrong_sides = 0;
  std::map<std::string, std::size_t> sides;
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
            if (entry.side != varnel::book::classify_aggressor(out.book, entry.price)) {
              ++out.wrong_sides;
            }
            ++out.sides[entry.side ? std::string(varnel::book::to_string(*entry.side)) : "null"];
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
    // Each trade's side is the one the book gave as it stood when the trade came; the simulator
    // prints at both sides of its book.
    EXPECT_EQ(got.wrong_sides, 0u);
    EXPECT_TRUE(got.sides.contains("buy"));
    EXPECT_TRUE(got.sides.contains("sell"));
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

// A FIFO nobody reads: the recording fails once it is kBehindBytes behind, and the market is
// still shown. A market fast enough to get there in seconds.
TEST_F(Recording, AFifoNobodyReadsIsSaidOnceAndTheMarketGoesOn) {
  const std::string path = dir_.file("nobody.jsonl");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  start_recording(path, {"--depth-rate", "40000", "--trade-rate", "200"});
  expect_said_once_and_the_market_goes_on(
      "Recording failed: cannot write " + path +
      ": more than 8 MiB of lines waited for the file, which takes them too slowly");
  close();
  // The writer waits in the FIFO's opening for ever: a reader lets it end.
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader >= 0) ::close(reader);
}

// The pump's way of handing records over, from a thread of the test: a flood of depth rows with
// a flush point every `batch`. The most bytes that waited at once.
struct Fed {
  std::size_t most_waiting = 0;
  std::int64_t records = 0;
};
Fed feed(Recorder& recorder, std::int64_t records, int batch = 200) {
  Fed fed;
  for (std::int64_t i = 1; i <= records; ++i) {
    const auto n = static_cast<std::int32_t>(i % 10);
    recorder.add(
        varnel::book::DepthUpdate{n, varnel::book::Operation::Update,
                                  i % 2 == 0 ? varnel::book::Side::Bid : varnel::book::Side::Ask,
                                  10.0 + static_cast<double>(i % 997) * 0.01, 100 + i, "NSDQ"},
        "ABAT", i);
    if (i % batch == 0) recorder.flush();
    fed.most_waiting = std::max(fed.most_waiting, recorder.waiting_bytes());
    ++fed.records;
  }
  recorder.flush();
  return fed;
}

// About this many depth records make `bytes` of lines.
std::int64_t records_for(std::size_t bytes) {
  return static_cast<std::int64_t>(bytes / 110);
}

// A FIFO's reader in a thread of the test, keeping what it reads in a file. It reads nothing
// until started, then all there is until the writer closes, pausing `pause` between reads.
class FifoReader {
 public:
  FifoReader(const std::string& fifo, std::string copy)
      : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), copy_(std::move(copy)) {}
  ~FifoReader() {
    start(std::chrono::microseconds(0));
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool opened() const { return fd_ >= 0; }
  void start(std::chrono::microseconds pause) {
    if (thread_.joinable() || fd_ < 0) return;
    thread_ = std::thread([this, pause] {
      fcntl(fd_, F_SETFL, 0);  // blocking reads from here on
      std::ofstream out(copy_, std::ios::binary);
      char buffer[64 * 1024];
      for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        out.write(buffer, n);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
      ended_ = true;
    });
  }
  // The writer has closed its end and everything was read.
  bool ended() const { return ended_; }

 private:
  int fd_;
  std::string copy_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

class RecorderFiles : public testing::Test {
 protected:
  std::string fifo(const std::string& name) {
    const std::string path = dir_.file(name);
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error(std::strerror(errno));
    return path;
  }
  // What the page and the log heard of the recording's failure.
  std::vector<std::string> said() const { return port_->payloads(kRecordingFailedEvent); }

  GuiLog log_;
  std::shared_ptr<RecordingPort> port_ = std::make_shared<RecordingPort>();
  TempDir dir_;
};

// Nobody reads the FIFO, whether nobody opened it or its reader takes nothing: the producer is
// never held, the failure is said once when the writer is kBehindBytes behind, what waits stays
// bounded long after it, and closing gives up after kCloseLimit and says so.
TEST_F(RecorderFiles, AFifoNobodyReadsFailsOnceAndNeverHoldsTheProducer) {
  for (const bool opened_by_a_reader : {false, true}) {
    SCOPED_TRACE(opened_by_a_reader ? "a reader that never reads" : "nobody opened it");
    const std::string path = fifo(opened_by_a_reader ? "idle.jsonl" : "unopened.jsonl");
    std::optional<FifoReader> idle;
    if (opened_by_a_reader) {
      idle.emplace(path, dir_.file("idle-copy.jsonl"));
      ASSERT_TRUE(idle->opened()) << std::strerror(errno);
    }
    auto recorder = std::make_shared<Recorder>(path, "test", port_);
    EXPECT_EQ(recorder->failure(), std::nullopt);

    // Three times the bound: two thirds of it after the failure.
    auto fed = std::async(std::launch::async,
                          [&] { return feed(*recorder, records_for(3 * Recorder::kBehindBytes)); });
    ASSERT_EQ(fed.wait_for(60s), std::future_status::ready) << "the producer was held by the file";
    const Fed got = fed.get();
    EXPECT_LE(got.most_waiting, Recorder::kBehindBytes + Recorder::kBlockBytes + 1024);
    EXPECT_LE(recorder->waiting_bytes(), Recorder::kBehindBytes);

    const std::string message =
        "Recording failed: cannot write " + path +
        ": more than 8 MiB of lines waited for the file, which takes them too slowly";
    const std::vector<std::string> once{json{{"message", message}}.dump()};
    EXPECT_EQ(said(), once);
    EXPECT_EQ(recorder->failure(), message);
    EXPECT_EQ(log_.count("error " + message), 1u) << log_.text();

    const auto before = std::chrono::steady_clock::now();
    recorder->close();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, Recorder::kCloseLimit - 50ms);
    EXPECT_LT(took, Recorder::kCloseLimit + 1s) << "closing waited past its bound";
    EXPECT_EQ(log_.count("warning The failed recording to " + path +
                         " was still being written 2 s after the close; left unfinished"),
              1u)
        << log_.text();
    EXPECT_EQ(said().size(), 1u) << "said again";
    EXPECT_EQ(log_.count("error Recording failed: cannot write " + path), 1u) << log_.text();

    // The writer left behind ends once its FIFO has had a reader and lost it (EPIPE).
    if (!opened_by_a_reader) {
      const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (reader >= 0) ::close(reader);
    }
    port_->clear();
  }
}

// A file that takes the lines more slowly than they come but stays within the bound gets every
// one of them, in order, and closing writes all that waits (a ".gz" its trailer) in time. One
// that stalls past the bound fails, yet still ends at a whole line: what was taken before the
// failure is written and the file closed. Each through a FIFO whose reader keeps what it reads.
TEST_F(RecorderFiles, ASlowFileGetsEveryLineTakenAndEndsWhole) {
  const struct {
    const char* name;
    bool stalls;  // the reader reads nothing until the recording has failed
  } cases[] = {
      {"slow.jsonl.gz", false},
      {"slow.jsonl", false},
      {"stalled.jsonl.gz", true},
      {"stalled.jsonl", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fifo(c.name);
    const std::string copy = dir_.file(std::string("copy-") + c.name);
    FifoReader reader(path, copy);
    ASSERT_TRUE(reader.opened()) << std::strerror(errno);
    Recorder recorder(path, "test", port_);
    // Within the bound, whatever the speeds; past it when nothing is read.
    const std::int64_t records = c.stalls ? records_for(2 * Recorder::kBehindBytes)
                                          : records_for(Recorder::kBehindBytes / 2);
    if (!c.stalls) reader.start(std::chrono::microseconds(500));
    const Fed fed = feed(recorder, records);
    EXPECT_EQ(recorder.failure().has_value(), c.stalls);
    EXPECT_EQ(said().size(), c.stalls ? 1u : 0u);
    if (c.stalls) reader.start(std::chrono::microseconds(0));

    const auto before = std::chrono::steady_clock::now();
    recorder.close();
    EXPECT_LT(std::chrono::steady_clock::now() - before, Recorder::kCloseLimit);
    ASSERT_TRUE(eventually([&] { return reader.ended(); }, 10s)) << "the file was not closed";

    recording::Reader back(copy);
    EXPECT_EQ(back.header().source, "test");
    std::int64_t last = 0;
    while (const auto record = back.next()) {
      ASSERT_EQ(record->received_us, last + 1) << "line " << back.line();
      last = record->received_us;
    }
    EXPECT_FALSE(back.cut()) << back.cut()->what();
    if (c.stalls) {
      // Everything taken before the failure: about the bound's worth.
      EXPECT_GT(last, records_for(Recorder::kBehindBytes / 2));
      EXPECT_LT(last, fed.records);
    } else {
      EXPECT_EQ(last, fed.records);
      EXPECT_EQ(recorder.failure(), std::nullopt);
    }
    port_->clear();
  }
}

}  // namespace
}  // namespace varnel_gui::test
