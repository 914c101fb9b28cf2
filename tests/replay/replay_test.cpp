// Record and replay end to end, over real sockets: varnel-tap records varnel-sim's market,
// varnel-sim --replay serves the recording to varnel-tap, which records it again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "child_process.hpp"
#include "recordings.hpp"
#include "sim_process.hpp"
#include "temp_dir.hpp"
#include "varnel/recording/lines.hpp"

namespace varnel::replay::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Clock;
using test_support::SimProcess;
using ::testing::HasSubstr;

using test_support::TempDir;

// The first call gives 41 and each later call the next number, so no two taps started by this test
// program share a client id.
int next_client_id() {
  static int id = 40;
  return ++id;
}

// varnel-tap recording `symbol` from the simulator on `port` into `path`.
std::unique_ptr<ChildProcess> start_tap(std::uint16_t port, const fs::path& path,
                                        const std::string& symbol = "ABAT") {
  return std::make_unique<ChildProcess>(std::vector<std::string>{
      VARNEL_TAP_EXE, symbol, "--port", std::to_string(port), "--client-id",
      std::to_string(next_client_id()), "--record", path.string()});
}

// SIGINT, then the exit status (-1 when it did not end within 20 s or a signal ended it).
int stop(ChildProcess& tap) {
  tap.signal(SIGINT);
  const auto status = tap.wait_for_exit(Clock::now() + 20s);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Polls every 50 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. `done` runs many times and must stand being repeated; what it
// throws ends the wait. The limit is not exact, as the time `done` itself takes comes on top.
bool eventually(const std::function<bool()>& done, Clock::duration limit = 60s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A recording written here, so its times are known: one record a second from 14:30:00 UTC.
constexpr std::int64_t kT0Us = 1797431400LL * 1'000'000;  // 2026-12-16 14:30:00 UTC

void write_synthetic(const fs::path& path) {
  using book::Operation;
  using book::Side;
  std::string out;
  recording::append_header(out, "ABAT", kT0Us, "test");
  recording::append_company(out, "ABAT", {"American Battery Technology Co", "Industrial", "Metal"},
                            kT0Us);
  // Seconds after the start as microseconds: at(5) is kT0Us + 5000000. The LL makes the product 64
  // bits wide.
  const auto at = [](int s) { return kT0Us + s * 1'000'000LL; };
  recording::append_depth(
      out, book::DepthUpdate{0, Operation::Insert, Side::Bid, 10.01, 100, "NSDQ"}, at(0));
  recording::append_depth(
      out, book::DepthUpdate{0, Operation::Insert, Side::Ask, 10.03, 200, "ARCA"}, at(1));
  recording::append_depth(
      out, book::DepthUpdate{1, Operation::Insert, Side::Bid, 10.00, 300, "EDGX"}, at(2));
  recording::append_trade(out, {"14:30:03", 10.02, 50, "NSDQ", book::Aggressor::Mid}, at(3));
  recording::append_depth(
      out, book::DepthUpdate{0, Operation::Update, Side::Bid, 10.02, 150, "NSDQ"}, at(4));
  recording::append_depth(
      out, book::DepthUpdate{1, Operation::Insert, Side::Ask, 10.05, 400, "BATS"}, at(5));
  recording::append_trade(out, {"14:30:06", 10.03, 75, "ARCA", book::Aggressor::Buy}, at(6));
  recording::append_depth(
      out, book::DepthUpdate{1, Operation::Delete, Side::Bid, 10.00, 300, "EDGX"}, at(7));
  recording::append_depth(
      out, book::DepthUpdate{0, Operation::Update, Side::Ask, 10.04, 250, "ARCA"}, at(8));
  recording::append_trade(out, {"14:30:09", 10.04, 25, "IEX", book::Aggressor::Buy}, at(9));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any process is started on it.
  std::ofstream(path) << out;
}

// The parameter is the suffix of the file names, and the suffix alone decides between a plain and
// a gzip recording.
class RoundTrip : public ::testing::TestWithParam<std::string> {};

// Records a live simulator, replays that file to a second tap and compares the two files. The
// comparison uses canonical lines with the receive time set to 0, since the second recording has
// receive times of its own.
TEST_P(RoundTrip, TheReplayRecordedAgainHoldsTheSameRecordsAndBook) {
  TempDir dir;
  const auto original = fs::path(dir.file("original.jsonl" + GetParam()));
  const auto replayed = fs::path(dir.file("replayed.jsonl" + GetParam()));
  {
    // The simulator lives only in this block, so it is gone before the replay starts, and the
    // recording is finished before it is read.
    SimProcess sim;
    auto tap = start_tap(sim.port(), original);
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(stop(*tap), 0) << tap->err();
  }
  const auto expected = records_of(original);
  ASSERT_GT(expected.market.size(), 50u) << "too little recorded to compare";

  SimProcess replay({"--replay", original.string(), "--speed", "max"});
  auto tap = start_tap(replay.port(), replayed);
  // The wait counts market lines only. Stopping the tap earlier would cut the second recording
  // short and look like records lost by the replay.
  const bool caught_up = eventually([&] {
    return market_lines_so_far(replayed) >= static_cast<std::int64_t>(expected.market.size());
  });
  // The tap is stopped before the result of the wait is checked, so the counts in the failure
  // message come from a finished file.
  ASSERT_EQ(stop(*tap), 0) << tap->err();
  ASSERT_TRUE(caught_up) << "the replay's recording holds " << market_lines_so_far(replayed)
                         << " of " << expected.market.size() << " records\n"
                         << replay.log();

  const auto got = records_of(replayed);
  EXPECT_EQ(got.market, expected.market);
  // Connecting, live and the company line: the replaying client's own, in the same order.
  EXPECT_EQ(got.other, expected.other);
  EXPECT_TRUE(same_book(book_of(replayed), book_of(original)));
}

INSTANTIATE_TEST_SUITE_P(PlainAndGzip, RoundTrip, ::testing::Values("", ".gz"),
                         [](const auto& param_info) {
                           // GoogleTest wants names that are not empty and hold only letters,
                           // digits and underscores, so neither "" nor ".gz" could serve as one.
                           return param_info.param.empty() ? "Plain" : "Gzip";
                         });

// Each health line as "state (reason)", with the streams' own states where they differ.
std::vector<std::string> health_lines(const fs::path& path) {
  std::vector<std::string> out;
  recording::Reader reader(path.string());
  while (auto record = reader.next()) {
    const auto* h = std::get_if<recording::HealthChange>(&record->entry);
    if (h == nullptr) continue;
    std::string text(feed::to_string(h->state));
    if (!h->reason.empty()) text += " (" + h->reason + ")";
    // Brackets appear only when both stream states are present and differ. A stale line with depth
    // live and trades stale reads "stale (competing session) [depth live, trades stale]"; with
    // both stale it would end after the reason.
    if (h->depth && h->trades && *h->depth != *h->trades) {
      text += " [depth " + std::string(feed::to_string(*h->depth)) + ", trades " +
              std::string(feed::to_string(*h->trades)) + "]";
    }
    out.push_back(std::move(text));
  }
  return out;
}

// The pauses a recording shows are served back as the notices that caused them, farm by farm and
// the tape's apart, so the client replayed to tells the same story.
TEST(Replay, PausesAreServedAsTheirNoticesFarmByFarm) {
  TempDir dir;
  const auto original = fs::path(dir.file("original.jsonl"));
  const auto replayed = fs::path(dir.file("replayed.jsonl"));
  // Each farm notice moves the story by one line: usfarm breaks, usfarm.nj joins it, usfarm.nj
  // recovers, usfarm recovers and the client is live. The competing session then makes the tape
  // alone stale, and live follows once more. The last line comes from the SIGINT that stops the
  // tap.
  const std::vector<std::string> story{"connecting",
                                       "live",
                                       "stale (farm broken: usfarm)",
                                       "stale (farm broken: usfarm, usfarm.nj)",
                                       "stale (farm broken: usfarm)",
                                       "live",
                                       "stale (competing session) [depth live, trades stale]",
                                       "live",
                                       "stopped (stopped on request)"};
  {
    SimProcess sim({"--depth-rate", "100", "--trade-rate", "20", "--notice",
                    "20:2103:Market data farm connection is broken:usfarm", "--notice",
                    "40:2103:Market data farm connection is broken:usfarm.nj", "--notice",
                    "60:2104:Market data farm connection is OK:usfarm.nj", "--notice",
                    "80:2104:Market data farm connection is OK:usfarm", "--notice", "100:10197"});
    auto tap = start_tap(sim.port(), original);
    ASSERT_TRUE(eventually([&] { return market_lines_so_far(original) > 200; }, 20s));
    // Leaves time for the last change of state to reach the file; the line count before it says
    // nothing about health lines.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(stop(*tap), 0) << tap->err();
  }
  // Checked before the replay starts: if the first recording lacked the story, comparing the
  // second with it would prove nothing.
  ASSERT_EQ(health_lines(original), story);

  SimProcess replay({"--replay", original.string(), "--speed", "max"});
  auto tap = start_tap(replay.port(), replayed);
  const auto expected = records_of(original);
  // The result is not used. If the records do not all arrive, the comparison at the end shows the
  // story that did, together with the replay's log.
  eventually([&] {
    return market_lines_so_far(replayed) >= static_cast<std::int64_t>(expected.market.size());
  });
  // The count above covers market lines only, so a health line served after the last of them needs
  // this extra moment.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(stop(*tap), 0) << tap->err();
  EXPECT_EQ(health_lines(replayed), story) << replay.log();
}

TEST(Replay, FromStartsWithTheBookAsItStoodThen) {
  TempDir dir;
  const auto source = fs::path(dir.file("source.jsonl"));
  const auto replayed = fs::path(dir.file("replayed.jsonl"));
  write_synthetic(source);
  // At 1/1000 of the pace the record at 14:30:05 goes out at once, the next after 1000 s.
  SimProcess replay({"--replay", source.string(), "--from", "14:30:05", "--speed", "0.001"});
  auto tap = start_tap(replay.port(), replayed);
  // The record at 14:30:05 itself belongs to the wanted book, as book_of() stops only at a later
  // time. That gives two bids and two asks, the 10.05 ask being the one that arrived in that
  // second.
  const auto wanted = book_of(source, kT0Us + 5'000'000);
  const bool shown = eventually(
      [&] {
        try {
          // The recording is read again from its start on each poll, so the book compared is built
          // from all that has been written by then.
          return same_book(book_of(replayed), wanted);
        } catch (const recording::FileError&) {
          return false;  // a line still being written
        }
      },
      30s);
  ASSERT_EQ(stop(*tap), 0) << tap->err();
  EXPECT_TRUE(shown) << replay.log();
  // No trade may appear at all: the one at 14:30:03 lies before the start and went into no book
  // row, and the one at 14:30:06 is held back by the slow pace.
  for (const auto& line : records_of(replayed).market) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr(R"("kind":"trade")"))) << "a record after 14:30:05";
  }
}

TEST(Replay, AClientAfterTheEndGetsTheBookAsItStoodAtTheEnd) {
  TempDir dir;
  const auto source = fs::path(dir.file("source.jsonl"));
  write_synthetic(source);
  SimProcess replay({"--replay", source.string(), "--speed", "max"});
  {
    auto first = start_tap(replay.port(), fs::path(dir.file("first.jsonl")));
    // The second client must come after the last record went out, or it would be served a part of
    // the recording; the log is where the test can see the end.
    ASSERT_TRUE(eventually([&] { return replay.log().find("ended") != std::string::npos; }, 30s))
        << replay.log();
    EXPECT_EQ(stop(*first), 0);
  }
  const auto after = fs::path(dir.file("after.jsonl"));
  auto tap = start_tap(replay.port(), after);
  const auto wanted = book_of(source);
  const bool shown = eventually(
      [&] {
        try {
          return same_book(book_of(after), wanted);
        } catch (const recording::FileError&) {
          return false;
        }
      },
      30s);
  ASSERT_EQ(stop(*tap), 0) << tap->err();
  EXPECT_TRUE(shown) << replay.log();
  // The final book has one bid and two asks, so exactly 3 market lines are expected. The 10 of the
  // source would mean that the recording was served again.
  EXPECT_EQ(records_of(after).market.size(), wanted.bids.size() + wanted.asks.size())
      << "only the book's rows, as inserts";
}

TEST(Replay, LoopStartsOverWithAResetAndKeepsTheRecordsInOrder) {
  TempDir dir;
  const auto source = fs::path(dir.file("source.jsonl"));
  const auto replayed = fs::path(dir.file("replayed.jsonl"));
  write_synthetic(source);
  const auto once = records_of(source).market;
  SimProcess replay({"--replay", source.string(), "--speed", "max", "--loop"});
  auto tap = start_tap(replay.port(), replayed);
  // Three passes' worth of lines, 30 for the 10 source records, though only 21 are compared, so
  // the second pass is complete by then. Resets between passes count as market lines too.
  const auto wanted = static_cast<std::int64_t>(3 * once.size());
  EXPECT_TRUE(eventually([&] { return market_lines_so_far(replayed) >= wanted; }, 30s));
  ASSERT_EQ(stop(*tap), 0) << tap->err();
  const auto got = records_of(replayed).market;
  // Guards the iterator ranges below: 10 records, one reset and 10 records again make 21, and with
  // fewer the second range would run past the end.
  ASSERT_GE(got.size(), 2 * once.size() + 1);
  // The first pass as recorded, then a reset, then the recording again from its start.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + once.size()), once);
  std::string reset;
  recording::append_depth(reset, feed::DepthReset{}, 0);
  EXPECT_EQ(got[once.size()], reset);
  // With 10 source records this is the range from index 11 up to, but not including, 21, just
  // behind the reset at index 10.
  EXPECT_EQ(
      std::vector<std::string>(got.begin() + once.size() + 1, got.begin() + 2 * once.size() + 1),
      once);
}

// The file is read ahead of the sending, a batch at a time: thousands of records come in their
// order across the batches, and a file spoiled after the port opened stops the replay at its bad
// line, the records before it served.
TEST(Replay, ARecordingReadAheadKeepsItsOrderAndStopsAtALineSpoiledLater) {
  using book::Operation;
  using book::Side;
  TempDir dir;
  const auto source = fs::path(dir.file("source.jsonl"));
  const auto replayed = fs::path(dir.file("replayed.jsonl"));
  constexpr int kRecords = 5000;
  constexpr int kBadLine = 4002;  // the header is line 1, the records 2..kRecords + 1
  std::vector<std::string> lines;
  for (int i = 0; i < kRecords; ++i) {
    std::string line;
    // The first two records insert row 0 on either side, one bid and one ask; all later ones
    // update those rows, so each update meets an existing row.
    const auto op = i < 2 ? Operation::Insert : Operation::Update;
    const auto side = i % 2 == 0 ? Side::Bid : Side::Ask;
    recording::append_depth(
        line,
        book::DepthUpdate{0, op, side, 10.0 + (i % 2) * 0.01 + i % 7 * 0.0001, 100 + i, "NSDQ"},
        kT0Us + i);
    lines.push_back(line);
  }
  std::string header;
  recording::append_header(header, "ABAT", kT0Us, "test");
  {
    std::ofstream out(source);
    out << header;
    for (const auto& line : lines) out << line;
  }
  // Taken before the file is spoiled, as the expected records can no longer be read from it
  // afterwards.
  const auto whole = records_of(source).market;
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(kRecords));

  SimProcess replay({"--replay", source.string(), "--speed", "max"});
  {
    // Read whole before the port opened; spoiled now, before any client has come.
    std::ofstream out(source, std::ios::trunc);
    out << header;
    for (int line = 2; line < kBadLine; ++line) out << lines[static_cast<std::size_t>(line - 2)];
    out << "{\"kind\":\"depth\",\n";
  }
  auto tap = start_tap(replay.port(), replayed);
  const bool stopped =
      eventually([&] { return replay.log().find("replay stopped") != std::string::npos; }, 30s);
  // The header and the bad line are not records: 4002 - 2 = 4000.
  const auto served = static_cast<std::int64_t>(kBadLine - 2);
  // The replay can log its stop before the tap has written the last records, so the file gets time
  // to catch up.
  eventually([&] { return market_lines_so_far(replayed) >= served; }, 10s);
  ASSERT_EQ(stop(*tap), 0) << tap->err();
  ASSERT_TRUE(stopped) << replay.log();
  EXPECT_THAT(replay.log(), HasSubstr(source.string() + ":" + std::to_string(kBadLine) + ":"));
  const auto got = records_of(replayed).market;
  // Exact, not at least: nothing before the bad line may be missing, and nothing from the longer
  // file read at the start may be served after it.
  ASSERT_EQ(static_cast<std::int64_t>(got.size()), served);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], whole[i]) << "record " << i;
  }
}

// How many whole lines zlib itself inflates from `path`, ignoring the cut: what a cut replay
// must serve, found without the reader under test.
std::size_t whole_lines_inflated(const fs::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::size_t lines = 0;
  char buffer[64 * 1024];
  // gzread gives what it could inflate before it reports the cut. A negative result ends the loop
  // just as 0 does, and the lines counted until then stand.
  for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) {
    lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
  }
  gzclose(file);
  return lines;
}

// A recording whose end is cut (a full disk, a crash, a kill) is served up to its last whole
// line, the cut named once in a warning; plain and compressed, cut in a line or in the stream.
TEST(Replay, ARecordingCutAtItsEndIsServedUpToItsLastWholeLine) {
  using book::Operation;
  using book::Side;
  constexpr int kRecords = 3000;
  std::string text;
  recording::append_header(text, "ABAT", kT0Us, "test");
  std::vector<std::string> lines;
  for (int i = 0; i < kRecords; ++i) {
    std::string line;
    recording::append_depth(
        line,
        book::DepthUpdate{i % 5, i < 5 ? Operation::Insert : Operation::Update,
                          i % 2 == 0 ? Side::Bid : Side::Ask,
                          10.0 + (i % 2) * 0.05 + i % 13 * 0.001, 100 + i, "NSDQ"},
        kT0Us + i);
    lines.push_back(line);
    text += line;
  }
  TempDir dir;
  const auto gz_whole = fs::path(dir.file("whole.jsonl.gz"));
  {
    gzFile file = gzopen(gz_whole.c_str(), "wb6");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())),
              static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(file), Z_OK);
  }
  std::string gz;
  {
    std::ifstream in(gz_whole, std::ios::binary);
    gz.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string plain_reason = "truncated: the last line has no end of line";
  const std::string gzip_reason = "truncated gzip stream: unexpected end of file";
  // Empty `bytes` marks the case whose file is built in the loop below, since it needs a gzip
  // stream caught before its end.
  const struct {
    std::string name, bytes, reason;
  } cases[] = {
      {"cut.jsonl", text.substr(0, text.size() - lines.back().size() / 2), plain_reason},
      {"cut-line.jsonl.gz", "", gzip_reason},  // the same text, compressed without its end
      {"cut-stream.jsonl.gz", gz.substr(0, gz.size() * 2 / 3), gzip_reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = fs::path(dir.file(c.name));
    if (c.bytes.empty()) {
      // Whole lines but the last, compressed as a recording is written: flushed, then cut.
      const std::string cut = text.substr(0, text.size() - lines.back().size() / 2);
      gzFile file = gzopen(path.c_str(), "wb1");
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(gzwrite(file, cut.data(), static_cast<unsigned>(cut.size())),
                static_cast<int>(cut.size()));
      // The flush pushes all pending output into the file while the stream stays open. The bytes
      // are copied before gzclose(), which would add the end of the stream, and then written over
      // the finished file.
      ASSERT_EQ(gzflush(file, Z_SYNC_FLUSH), Z_OK);
      std::ifstream in(path, std::ios::binary);
      const std::string flushed{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
      gzclose(file);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << flushed;
    } else {
      std::ofstream(path, std::ios::binary) << c.bytes;
    }
    // The plain file is cut inside its last line, so its whole lines are the header and 2999
    // records, 3000 in all, which equals kRecords. The gzip cases depend on the compressor and are
    // counted with zlib instead.
    const std::size_t whole =
        path.extension() == ".gz" ? whole_lines_inflated(path) : static_cast<std::size_t>(kRecords);
    ASSERT_GT(whole, 100u);
    // An uncut file would have 3001 whole lines, the header and 3000 records.
    ASSERT_LE(whole, static_cast<std::size_t>(kRecords)) << "nothing was cut";
    const std::size_t served = whole - 1;  // the header is a whole line too
    const auto replayed = fs::path(dir.file("replayed-" + c.name + ".jsonl"));

    SimProcess replay({"--replay", path.string(), "--speed", "max"});
    auto tap = start_tap(replay.port(), replayed);
    eventually(
        [&] {
          // Two conditions, because the replay's log and the tap's file advance apart from each
          // other: the log can say the end was reached while records are still on their way.
          return replay.log().find("ended") != std::string::npos &&
                 market_lines_so_far(replayed) >= static_cast<std::int64_t>(served);
        },
        30s);
    ASSERT_EQ(stop(*tap), 0) << tap->err();
    const auto got = records_of(replayed).market;
    ASSERT_EQ(got.size(), served) << replay.log();
    for (std::size_t i = 0; i < served; ++i) {
      // The original line with received_us 0, as records_of() writes them.
      const auto& original = lines[i];
      // Swaps the number between the key and the next comma for 0 and leaves the rest of the line
      // as it is. The remainder starts with that comma, so this holds only while received_us is
      // not the last key of the line.
      const auto key = original.find("\"received_us\":");
      const auto end = original.find(',', key);
      ASSERT_EQ(got[i], original.substr(0, key) + "\"received_us\":0" + original.substr(end))
          << "record " << i;
    }
    const std::string warning = path.string() + ":" + std::to_string(whole + 1) + ": " + c.reason +
                                "; replaying it up to line " + std::to_string(whole) +
                                ", its last whole line";
    const std::string log = replay.log();
    EXPECT_THAT(log, HasSubstr(warning));
    // The first and the last place of the text are the same only if it stands in the log once;
    // that it is there at all was checked just before.
    EXPECT_EQ(log.find(c.reason), log.rfind(c.reason)) << "said more than once\n" << log;
  }
}

TEST(Replay, AnotherSymbolIsRefusedWith200) {
  TempDir dir;
  const auto source = fs::path(dir.file("source.jsonl"));
  const auto other = fs::path(dir.file("other.jsonl"));
  write_synthetic(source);
  SimProcess replay({"--replay", source.string(), "--speed", "max"});
  auto tap = start_tap(replay.port(), other, "MSFT");
  // No signal is sent here: the tap has to end by itself once neither stream is left to it.
  const auto status = tap->wait_for_exit(Clock::now() + 30s);
  ASSERT_TRUE(status.has_value()) << "varnel-tap did not end after both streams were refused";
  EXPECT_THAT(tap->err(), HasSubstr("No security definition"));
  const auto got = records_of(other);
  EXPECT_TRUE(got.market.empty());
  std::string depth_end, trades_end;
  // The reasons are empty because records_of() drops them from end records; only which stream
  // ended is compared.
  recording::append_end(depth_end, "depth", "", 0);
  recording::append_end(trades_end, "trades", "", 0);
  // Order is left open and other lines, such as health changes, may stand beside the two ends.
  EXPECT_THAT(got.other, ::testing::IsSupersetOf({depth_end, trades_end}));
}

// varnel-sim with `args`; its exit status (-1 when it did not end within 20 s).
struct SimRun {
  int status;
  std::string out, err;
};
SimRun run_sim(std::vector<std::string> args) {
  args.insert(args.begin(), {VARNEL_SIM_EXE, "--port", "0"});
  ChildProcess sim(args);
  const auto status = sim.wait_for_exit(Clock::now() + 20s);
  // A process still running after the limit is killed so that it does not hold up the test; the
  // status then is -1, which no caller expects.
  if (!status) sim.signal(SIGKILL);
  return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, sim.out(), sim.err()};
}

TEST(Replay, ABadRecordingIsRefusedBeforeThePortOpens) {
  TempDir dir;
  std::string header;
  recording::append_header(header, "ABAT", kT0Us, "test");
  std::string depth;
  recording::append_depth(
      depth, book::DepthUpdate{0, book::Operation::Insert, book::Side::Bid, 10.01, 100, "NSDQ"},
      kT0Us);
  struct Case {
    std::string name, content, says;
  };
  const std::vector<Case> cases{
      {"empty", "", "empty"},
      {"no header", depth + depth, ":1:"},
      {"other format",
       R"({"kind":"header","format":"other","version":1,"symbol":"A","started_utc":"","source":""})"
       "\n",
       ":1:"},
      {"next major version",
       R"({"kind":"header","format":"varnel-recording","version":2,"symbol":"A","started_utc":"","source":""})"
       "\n",
       ":1:"},
      {"invalid JSON in the middle", header + depth + "{\"kind\":\"depth\",\n" + depth, ":3:"},
      {"invalid JSON before a cut last line",
       header + depth + "{\"kind\":\"depth\",\n" + depth.substr(0, depth.size() / 2), ":3:"},
      {"only the header whole", header + depth.substr(0, depth.size() / 2), "no record"},
      {"invalid UTF-8",
       header +
           R"({"kind":"trade","received_us":1,"time":"14:30:00","price":1,"size":1,"exchange":")"
           "\xff\xfe"
           "\"}\n",
       ":2:"},
      {"no record", header, "no record"},
  };
  for (const auto& c : cases) {
    const auto path = fs::path(dir.file("bad.jsonl"));
    // All cases share one path, so the truncation is what keeps the content of an earlier case out
    // of the next.
    std::ofstream(path, std::ios::trunc) << c.content;
    const auto run = run_sim({"--replay", path.string()});
    // Status 1 stands for a recording that cannot be served, apart from the 2 that bad options
    // give.
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(path.string())) << c.name;
    EXPECT_THAT(run.err, HasSubstr(c.says)) << c.name;
    EXPECT_TRUE(run.out.empty()) << c.name << ": wrote " << run.out;
  }
  // A FIFO is empty when the replay opens it again to serve it, and that opening would wait for
  // a writer for ever: refused before anything opens it.
  const auto fifo = fs::path(dir.file("fifo.jsonl"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should the replay wait on the pipe after all, the time limit in run_sim() turns that into
  // status -1 and a failure instead of a test that hangs.
  const auto piped = run_sim({"--replay", fifo.string()});
  EXPECT_EQ(piped.status, 1) << piped.err;
  EXPECT_THAT(piped.err, HasSubstr(fifo.string()));
  EXPECT_THAT(piped.err, HasSubstr("not a regular file"));
  EXPECT_TRUE(piped.out.empty());
  const auto path = fs::path(dir.file("good.jsonl"));
  write_synthetic(path);
  // The time is well formed, but the last record is at 14:30:09, so nothing is left to serve. That
  // depends on the file, hence status 1 and not 2.
  const auto late = run_sim({"--replay", path.string(), "--from", "15:00:00"});
  EXPECT_EQ(late.status, 1) << late.err;
  EXPECT_THAT(late.err, HasSubstr("no record at or after 15:00:00"));
  EXPECT_TRUE(late.out.empty());
}

TEST(Replay, BadReplayOptionsAreRefusedWithStatusTwo) {
  // The cases cover speeds that are zero, not a number in text or NaN, times out of range or
  // incomplete, and replay options given without --replay. This test creates no x.jsonl, so status
  // 2 has to come from the options and not from the file.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--replay", "x.jsonl", "--speed", "0"},
                                             {"--replay", "x.jsonl", "--speed", "fast"},
                                             {"--replay", "x.jsonl", "--speed", "nan"},
                                             {"--replay", "x.jsonl", "--from", "25:00:00"},
                                             {"--replay", "x.jsonl", "--from", "9:30"},
                                             {"--loop"},
                                             {"--speed", "2"}}) {
    const auto run = run_sim(args);
    EXPECT_EQ(run.status, 2) << args.back() << "\n" << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

}  // namespace
}  // namespace varnel::replay::test
