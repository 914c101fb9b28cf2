// The Sink's failures (a full disk, a path it cannot create), the file a full disk leaves, and its
// gzip output as the Reader sees it: readable after close(), and up to the last flush point while
// still open.

#include "varnel/recording/sink.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "temp_dir.hpp"
#include "varnel/recording/lines.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel::recording {
namespace {

std::string header() {
  std::string out;
  append_header(out, "ABAT", 0, "test");
  return out;
}

std::string depth_lines(int count, std::int64_t first_received) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    append_depth(out,
                 book::DepthUpdate{i % 10, book::Operation::Update, book::Side::Bid,
                                   10.0 + i * 0.01, 100 + i, "NSDQ"},
                 first_received + i);
  }
  return out;
}

// /dev/full takes the open and refuses every write with ENOSPC, as a full disk does.
TEST(SinkFailure, FullDiskIsKeptAndLaterWritesAreDropped) {
  const std::string lines = header() + depth_lines(2000, 1);
  for (const std::string path : {"/dev/full", "/dev/full.gz"}) {
    SCOPED_TRACE(path);
    // "/dev/full.gz" cannot be created; the gzip sink is tried on /dev/full through a link.
    test::TempDir dir;
    std::string target = path;
    if (path.ends_with(".gz")) {
      target = dir.file("full.gz");
      ASSERT_EQ(symlink("/dev/full", target.c_str()), 0);
    }
    const auto sink = Sink::open(target);
    EXPECT_FALSE(sink->failure());
    // A plain write fails at once; gzip output fails once it leaves the compressor.
    const bool wrote = sink->write(lines);
    const bool flushed = sink->flush();
    EXPECT_FALSE(wrote && flushed);
    ASSERT_TRUE(sink->failure());
    EXPECT_EQ(*sink->failure(), "cannot write " + target + ": No space left on device");
    EXPECT_FALSE(sink->write(lines));
    EXPECT_FALSE(sink->flush());
    EXPECT_FALSE(sink->close());
    EXPECT_FALSE(sink->close());
    EXPECT_EQ(*sink->failure(), "cannot write " + target + ": No space left on device");
  }
}

// A disk that fills in the middle of a write, made by a file size limit: the write fails with
// EFBIG after part of it reached the file (SIGXFSZ ignored for the while).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// A plain file is cut back to its last whole block, so it ends at a whole line and reads without a
// cut; a compressed one keeps what reached the disk and reads up to its last whole line.
TEST(SinkFailure, AFileCutByAFullDiskEndsWhereItCanBeRead) {
  test::TempDir dir;
  const std::string first = header() + depth_lines(100, 1);
  // Prices and sizes that change: the compressed output grows past the limit too.
  const std::string second = depth_lines(20000, 101);
  const std::string plain = dir.file("full.jsonl");
  const std::string gz = dir.file("full.jsonl.gz");
  {
    const auto plain_sink = Sink::open(plain);
    const auto gz_sink = Sink::open(gz);
    ASSERT_TRUE(plain_sink->write(first) && plain_sink->flush());
    ASSERT_TRUE(gz_sink->write(first) && gz_sink->flush());
    const auto gz_flushed = std::filesystem::file_size(gz);
    const FileSizeLimit limit(first.size() + 4096);
    EXPECT_FALSE(plain_sink->write(second));
    EXPECT_EQ(plain_sink->failure(), "cannot write " + plain + ": File too large");
    EXPECT_FALSE(gz_sink->write(second) && gz_sink->flush());
    EXPECT_EQ(gz_sink->failure(), "cannot write " + gz + ": File too large");
    EXPECT_EQ(std::filesystem::file_size(plain), first.size()) << "not cut back";
    EXPECT_EQ(std::filesystem::file_size(gz), first.size() + 4096) << "not kept as written";
    EXPECT_GT(first.size() + 4096, gz_flushed);
  }

  Reader plain_reader(plain);
  int records = 0;
  while (plain_reader.next()) ++records;
  EXPECT_EQ(records, 100);
  EXPECT_FALSE(plain_reader.cut());

  Reader gz_reader(gz);
  std::int64_t last = 0;
  while (const auto record = gz_reader.next()) {
    ASSERT_EQ(record->received_us, last + 1);
    last = record->received_us;
  }
  EXPECT_GT(last, 100) << "the lines after the last flush point that reached the disk";
  ASSERT_TRUE(gz_reader.cut());
  EXPECT_EQ(gz_reader.cut()->reason(), "truncated gzip stream: unexpected end of file");
  EXPECT_EQ(gz_reader.cut()->line(), last + 2);
}

TEST(SinkFailure, PathThatCannotBeCreated) {
  test::TempDir dir;
  for (const std::string name : {"missing/session.jsonl", "missing/session.jsonl.gz"}) {
    const std::string path = dir.file(name);
    try {
      Sink::open(path);
      ADD_FAILURE() << path << " was opened";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot record to " + path + ": No such file or directory");
    }
  }
}

// A flush makes what was written so far readable in the gzip file while the sink stays open;
// what is written after the last flush waits for the next flush or for close().
TEST(GzipSink, FlushPointsAndClose) {
  test::TempDir dir;
  const std::string path = dir.file("live.jsonl.gz");
  const auto sink = Sink::open(path);
  ASSERT_TRUE(sink->write(header() + depth_lines(100, 1)));
  ASSERT_TRUE(sink->flush());
  ASSERT_TRUE(sink->write(depth_lines(100, 101)));
  ASSERT_TRUE(sink->flush());
  ASSERT_TRUE(sink->write(depth_lines(100, 201)));

  const std::string snapshot = dir.file("snapshot.jsonl.gz");
  test::write_file(snapshot, test::read_file(path));
  {
    Reader reader(snapshot);
    int records = 0;
    while (reader.next()) ++records;
    EXPECT_EQ(records, 200);  // up to the last flush point
    ASSERT_TRUE(reader.cut()) << "an unfinished gzip stream was read as whole";
    EXPECT_EQ(reader.cut()->reason(), "truncated gzip stream: unexpected end of file");
    EXPECT_EQ(reader.cut()->line(), 202);
  }

  ASSERT_TRUE(sink->close());
  EXPECT_TRUE(sink->close());  // idempotent
  EXPECT_FALSE(sink->write("x\n"));
  Reader reader(path);
  std::int64_t last = 0;
  int records = 0;
  while (const auto record = reader.next()) {
    ++records;
    last = record->received_us;
  }
  EXPECT_EQ(records, 300);
  EXPECT_EQ(last, 300);
}

}  // namespace
}  // namespace varnel::recording
