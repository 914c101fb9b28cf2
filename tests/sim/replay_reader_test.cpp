// The replay's read-ahead: batches in file order, bounded in records and in text.

#include "replay/replay_reader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "varnel/recording/lines.hpp"

namespace varnel::sim {
namespace {

namespace asio = boost::asio;

// Microseconds since the Unix epoch. The header and record i are stamped from it, so record i
// carries kT0Us + i and its place in the file can be read back from its time.
constexpr std::int64_t kT0Us = 1797431400LL * 1'000'000;

TEST(ReplayReader, BatchesKeepTheFileOrderAndStayBoundedInRecordsAndText) {
  // 300 records with names of 64 KiB (19 MiB of text), then 3,000 with short names.
  constexpr int kLong = 300;
  constexpr int kShort = 3000;
  const std::string long_name(64 * 1024, 'M');
  test_support::TempDir dir;
  const std::string path = dir.file("long.jsonl");
  {
    // The whole recording is built in memory, then written by a temporary stream that is
    // destroyed, and so flushed and closed, before the reader opens the path.
    std::string text;
    recording::append_header(text, "ABAT", kT0Us, "test");
    for (int i = 0; i < kLong + kShort; ++i) {
      recording::append_depth(text,
                              book::DepthUpdate{0, book::Operation::Insert, book::Side::Bid, 10.0,
                                                100 + i, i < kLong ? long_name : "NSDQ"},
                              kT0Us + i);
    }
    std::ofstream(path) << text;
  }

  asio::io_context io;
  ReplayReader reader(io.get_executor(), path, 0);
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::vector<RecordBatch>> {
        // The batch marked `end` is stored before the loop returns, so its records and error are
        // checked like the rest.
        std::vector<RecordBatch> batches;
        for (;;) {
          batches.push_back(co_await reader.next());
          if (batches.back().end) co_return batches;
        }
      },
      asio::use_future);
  // Runs the coroutine on this thread until no work is left, so `done.get()` finds its result
  // ready, or rethrows what it threw.
  io.run();
  const auto batches = done.get();

  // Runs on across batches: a lost, repeated or swapped record breaks the match at the next
  // comparison.
  std::int64_t expected_us = kT0Us;
  std::size_t full_by_count = 0;
  for (const auto& batch : batches) {
    EXPECT_TRUE(batch.error.empty()) << batch.error;
    ASSERT_LE(batch.records.size(), kBatchRecords);
    std::size_t text = 0;
    for (const auto& record : batch.records) {
      // Only the record that crossed the bound may stand past it.
      EXPECT_LT(text, kBatchTextBytes);
      text += text_bytes(record);
      EXPECT_EQ(record.received_us, expected_us++);
    }
    if (batch.records.size() == kBatchRecords) ++full_by_count;
  }
  EXPECT_EQ(expected_us, kT0Us + kLong + kShort) << "records lost or added";
  EXPECT_GE(full_by_count, 1U) << "the short records fill a batch by count";
  EXPECT_GT(batches.size(), static_cast<std::size_t>(kLong) * long_name.size() / kBatchTextBytes)
      << "the long records were not split by their text";
}

}  // namespace
}  // namespace varnel::sim
