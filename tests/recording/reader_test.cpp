// The Reader against files it must refuse (each refusal names the file, the line and the reason),
// files cut at their end (read up to the last whole line, the cut named), and lines a later 1.x
// writer may write (unknown keys and kinds, any key order).

#include "varnel/recording/reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "temp_dir.hpp"

namespace varnel::recording {
namespace {

using namespace std::string_literals;

const std::string kHeader =
    R"({"kind":"header","format":"varnel-recording","version":1,"symbol":"ABAT",)"
    R"("started_utc":"2026-12-16T21:48:41.123456Z","source":"varnel-tap 127.0.0.1:7497"})"
    "\n";
const std::string kDepth =
    R"({"kind":"depth","received_us":1,"position":0,"operation":"insert","side":"bid",)"
    R"("price":10.01,"size":300,"market_maker":"NSDQ"})"
    "\n";

// A depth line with one key's value replaced by `value` (or the key left out, for "").
std::string depth_with(const std::string& key, const std::string& value) {
  // The values are raw JSON text, so strings bring their own quotes. That lets a case swap in a
  // value of the wrong type as easily as a wrong number.
  std::string keys[][2] = {
      {"received_us", "1"}, {"position", "0"}, {"operation", R"("insert")"}, {"side", R"("bid")"},
      {"price", "10.01"},   {"size", "300"},   {"market_maker", R"("X")"}};
  std::string line = R"({"kind":"depth")";
  for (auto& [k, v] : keys) {
    // An empty `value` drops the key, so a case that wants an empty JSON string has to pass the
    // two quote characters instead.
    if (k == key && value.empty()) continue;
    // For key "size" and value "3.5" this appends ,"size":3.5 while the other keys keep their
    // defaults.
    line += ",\"" + k + "\":" + (k == key ? value : v);
  }
  return line + "}\n";
}

// Reads everything; the error, which the test expects.
FileError read_all_expecting_error(const std::string& path) {
  // Construction is inside the try as well as the loop: the header is already read when the
  // constructor returns, so a bad file can fail there before next() is called.
  try {
    Reader reader(path);
    while (reader.next()) {
    }
  } catch (const FileError& e) {
    return e;
  }
  ADD_FAILURE() << path << " was read without an error";
  // ADD_FAILURE does not leave the function, so something must be returned. Line -1 matches no
  // expected line, and the caller's checks fail too.
  return FileError(path, -1, "none");
}

// Path and line must match exactly, while `reason` need only occur in the message, so a case can
// stop at "invalid JSON: " and leave out the parser's own wording.
void expect_error(const std::string& path, std::int64_t line, const std::string& reason) {
  const FileError e = read_all_expecting_error(path);
  EXPECT_EQ(e.path(), path);
  EXPECT_EQ(e.line(), line) << e.what();
  EXPECT_NE(e.reason().find(reason), std::string::npos) << e.what();
  const std::string where = line == 0 ? path + ": " : path + ":" + std::to_string(line) + ": ";
  EXPECT_EQ(std::string(e.what()), where + e.reason());
}

TEST(ReaderErrors, MalformedFiles) {
  const struct {
    const char* name;
    std::string content;
    std::int64_t line;
    std::string reason;
  } cases[] = {
      {"empty", "", 0, "empty file"},
      {"no header", kDepth + kDepth, 1, "the first line is not a header"},
      {"not JSON", "time,price\n1,2\n", 1,
       "not a varnel-recording file: the first line is not a JSON header"},
      {"format",
       R"({"kind":"header","format":"other","version":1,"symbol":"A","started_utc":"","source":""})"
       "\n",
       1, R"(not a varnel-recording file: format "other")"},
      {"version 2",
       R"({"kind":"header","format":"varnel-recording","version":2,"symbol":"A",)"
       R"("started_utc":"","source":""})"
       "\n",
       1, "version 2 is not readable here"},
      {"version 1.0",
       R"({"kind":"header","format":"varnel-recording","version":1.0,"symbol":"A",)"
       R"("started_utc":"","source":""})"
       "\n",
       1, R"(key "version" must be an integer)"},
      {"header key missing",
       R"({"kind":"header","format":"varnel-recording","version":1,"symbol":"A","source":""})"
       "\n",
       1, R"(header: missing key "started_utc")"},
      {"header cut", kHeader.substr(0, 40), 1, "truncated: the last line has no end of line"},
      {"bad last line, whole", kHeader + kDepth + depth_with("size", ""), 3,
       R"(depth: missing key "size")"},
      {"bad line before a cut one", kHeader + "{\"kind\":\"depth\",\n" + kDepth.substr(0, 40), 2,
       "invalid JSON: "},
      {"invalid JSON", kHeader + kDepth + "{\"kind\":\"depth\",\n" + kDepth, 3, "invalid JSON: "},
      {"blank line", kHeader + "\n" + kDepth, 2, "invalid JSON: "},
      {"trailing data",
       kHeader + R"({"kind":"depth-reset","received_us":1} x)"
                 "\n",
       2, "invalid JSON: "},
      {"invalid UTF-8", kHeader + kDepth + depth_with("market_maker", "\"N\xC3\x28\""), 3,
       "invalid UTF-8"},
      {"not an object", kHeader + "[1,2]\n", 2, "not a JSON object"},
      {"no kind",
       kHeader + R"({"received_us":1})"
                 "\n",
       2, R"(missing key "kind")"},
      {"second header", kHeader + kDepth + kHeader, 3, "a second header"},
      {"missing key", kHeader + depth_with("size", ""), 2, R"(depth: missing key "size")"},
      {"size as text", kHeader + depth_with("size", R"("300")"), 2,
       R"(depth: key "size" must be an integer, not a string)"},
      {"size as fraction", kHeader + depth_with("size", "3.5"), 2,
       R"(key "size" must be an integer)"},
      {"size beyond int64", kHeader + depth_with("size", "9223372036854775808"), 2,
       R"(key "size" is outside int64: 9223372036854775808)"},
      {"received_us as float", kHeader + depth_with("received_us", "1e6"), 2,
       R"(key "received_us" must be an integer)"},
      {"position beyond int32", kHeader + depth_with("position", "2147483648"), 2,
       R"(key "position" is outside int32: 2147483648)"},
      {"position below int32", kHeader + depth_with("position", "-2147483649"), 2,
       R"(key "position" is outside int32)"},
      {"price as text", kHeader + depth_with("price", R"("10.01")"), 2,
       R"(key "price" must be a number or null, not a string)"},
      {"market maker as object", kHeader + depth_with("market_maker", R"({"a":1})"), 2,
       R"(key "market_maker" must be a string, not an object or array)"},
      {"operation", kHeader + depth_with("operation", R"("replace")"), 2,
       R"(depth: unknown operation "replace")"},
      {"side", kHeader + depth_with("side", R"("BID")"), 2, R"(depth: unknown side "BID")"},
      {"state",
       kHeader + R"({"kind":"health","received_us":1,"state":"dead","reason":""})"
                 "\n",
       2, R"(health: unknown state "dead")"},
      {"stream",
       kHeader + R"({"kind":"end","received_us":1,"stream":"quotes"})"
                 "\n",
       2, R"(end: unknown stream "quotes")"},
      {"trade key",
       kHeader + R"({"kind":"trade","received_us":1,"time":"09:30:00","price":1,"size":1})"
                 "\n",
       2, R"(trade: missing key "exchange")"},
      {"trade side",
       kHeader +
           R"({"kind":"trade","received_us":1,"time":"09:30:00","price":1,"size":1,"exchange":"",)"
           R"("side":"BUY"})"
           "\n",
       2, R"(trade: unknown side "BUY")"},
      {"trade side as number",
       kHeader +
           R"({"kind":"trade","received_us":1,"time":"09:30:00","price":1,"size":1,"exchange":"",)"
           R"("side":1})"
           "\n",
       2, R"(trade: key "side" must be a string, not an integer)"},
      {"long value in a message", kHeader + depth_with("side", '"' + std::string(5000, 's') + '"'),
       2, "unknown side \"" + std::string(40, 's') + "...\""},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".jsonl");
    test::write_file(path, c.content);
    expect_error(path, c.line, c.reason);
  }
  // The same faults inside a gzip stream, reported alike.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (gzip)");
    const std::string path = dir.file(std::string(c.name) + ".jsonl.gz");
    test::write_gzip_file(path, c.content);
    expect_error(path, c.line, c.reason);
  }
}

TEST(ReaderErrors, CannotOpenOrRead) {
  test::TempDir dir;
  expect_error(dir.file("missing.jsonl"), 0, "cannot open: No such file or directory");
  expect_error(dir.file(""), 1, "cannot read: Is a directory");
}

// Every record of a file read to its end; the cut that ended it, when any.
struct ReadAll {
  std::vector<std::int64_t> received_us;
  std::optional<FileError> cut;
};
ReadAll read_all(const std::string& path) {
  Reader reader(path);
  ReadAll out;
  while (const auto record = reader.next()) out.received_us.push_back(record->received_us);
  EXPECT_FALSE(reader.next()) << "the end is not kept";
  out.cut = reader.cut();
  return out;
}

std::string depth_at(int received_us) {
  return depth_with("received_us", std::to_string(received_us));
}

// A file whose end is cut (a full disk, a crash, a kill) is read up to its last whole line, and
// the cut is named by file and line, as the error it once was; a file that ends whole has none.
TEST(ReaderCut, AFileCutAtItsEndIsReadUpToItsLastWholeLine) {
  test::TempDir dir;
  std::string text = kHeader;
  for (int i = 1; i <= 2000; ++i) text += depth_at(i);  // lines 2..2001
  const std::string gz_path = dir.file("whole.jsonl.gz");
  test::write_gzip_file(gz_path, text);
  const std::string gz = test::read_file(gz_path);

  const std::string plain_reason = "truncated: the last line has no end of line";
  const std::string gzip_reason = "truncated gzip stream: unexpected end of file";
  const struct {
    const char* name;
    std::string bytes;
    std::optional<int> records;  // nothing: wherever zlib's stream happens to stop
    std::string reason;          // empty: whole
  } cases[] = {
      {"whole.jsonl", text, 2000, ""},
      {"last-line-cut.jsonl", text.substr(0, text.size() - 5), 1999, plain_reason},
      {"no-final-newline.jsonl", text.substr(0, text.size() - 1), 1999, plain_reason},
      {"whole.jsonl.gz", gz, 2000, ""},
      // Every line is there; only the stream's end is not.
      {"no-trailer.jsonl.gz", gz.substr(0, gz.size() - 4), 2000, gzip_reason},
      {"half.jsonl.gz", gz.substr(0, gz.size() / 2), std::nullopt, gzip_reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    test::write_file(path, c.bytes);
    const ReadAll got = read_all(path);
    if (c.records) {
      EXPECT_EQ(got.received_us.size(), static_cast<std::size_t>(*c.records));
    } else {
      EXPECT_GT(got.received_us.size(), 10u);
      EXPECT_LT(got.received_us.size(), 2000u);
    }
    for (std::size_t i = 0; i < got.received_us.size(); ++i) {
      ASSERT_EQ(got.received_us[i], static_cast<std::int64_t>(i + 1)) << "record " << i;
    }
    if (c.reason.empty()) {
      EXPECT_FALSE(got.cut) << got.cut->what();
      continue;
    }
    ASSERT_TRUE(got.cut);
    // The cut line follows the last whole one: the header and the records read.
    const auto line = static_cast<std::int64_t>(got.received_us.size()) + 2;
    EXPECT_EQ(got.cut->path(), path);
    EXPECT_EQ(got.cut->line(), line);
    EXPECT_EQ(got.cut->reason(), c.reason);
    EXPECT_EQ(std::string(got.cut->what()), path + ":" + std::to_string(line) + ": " + c.reason);
  }
}

// A damaged stream is still refused: a wrong CRC in the trailer fails the check at the end. zlib
// drops what it decompressed in that last read, so the line is where the reader stopped, not the
// file's last.
TEST(ReaderErrors, CorruptGzip) {
  test::TempDir dir;
  std::string text = kHeader;
  for (int i = 0; i < 2000; ++i) text += kDepth;
  const std::string whole_path = dir.file("whole.jsonl.gz");
  test::write_gzip_file(whole_path, text);
  std::string flipped = test::read_file(whole_path);
  flipped[flipped.size() - 8] ^= 0x55;
  const std::string corrupt = dir.file("corrupt.jsonl.gz");
  test::write_file(corrupt, flipped);
  const FileError c = read_all_expecting_error(corrupt);
  EXPECT_EQ(c.reason(), "corrupt gzip stream: incorrect data check");
  EXPECT_GE(c.line(), 1);
}

// Bytes the process has read so far (Linux: rchar of /proc/self/io).
std::int64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  // Entries have the form "rchar: 1234", so the extraction splits them at the space and the colon
  // stays in the key.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // Reached when the file cannot be opened or has no such entry; a real count is not negative, so
  // the caller can tell the two apart.
  return -1;
}

// A line of exactly kMaxLineBytes is read wherever it falls among the read blocks; one byte more
// is refused.
TEST(ReaderLimits, LongestLineAndOneMore) {
  test::TempDir dir;
  const std::string filler = depth_with("market_maker", R"("X")");
  for (const std::size_t length : {kMaxLineBytes, kMaxLineBytes + 1}) {
    const std::string prefix = R"({"kind":"depth-reset","received_us":5,"pad":")";
    // The prefix ends with the opening quote of the pad, and the 2 stands for the closing quote
    // and brace, so the line comes to exactly `length` bytes. The end of line is added later and
    // is not part of the limit.
    const std::string long_line = prefix + std::string(length - prefix.size() - 2, 'p') + "\"}";
    ASSERT_EQ(long_line.size(), length);
    std::string text = kHeader;
    for (int i = 0; i < 3000; ++i) text += filler;  // the long line straddles two reads
    text += long_line + "\n" + filler;
    const std::string path = dir.file("long.jsonl");
    test::write_file(path, text);
    if (length > kMaxLineBytes) {
      expect_error(path, 3002, "line longer than 1048576 bytes");
      continue;
    }
    Reader reader(path);
    int records = 0;
    while (const auto record = reader.next()) {
      ++records;
      if (reader.line() == 3002) {
        EXPECT_EQ(record->received_us, 5);
      }
    }
    // 3000 fillers, the long line and one filler after it; the last proves that reading goes on
    // properly behind a line of full length.
    EXPECT_EQ(records, 3002);
  }
}

// A 100 MB line is refused once kMaxLineBytes have come without an end of line, not after
// reading it all (the file is sparse: its 100 MB cost no disk).
TEST(ReaderLimits, HugeLineFailsAfterReadingLittle) {
  test::TempDir dir;
  const std::string path = dir.file("huge.jsonl");
  test::write_file(path, kHeader + R"({"kind":"depth","market_maker":")");
  ASSERT_EQ(truncate(path.c_str(), 100'000'000), 0);
  const std::int64_t before = bytes_read_so_far();
  expect_error(path, 2, "line longer than");
  const std::int64_t read = bytes_read_so_far() - before;
  // Without the counter both readings would be -1 and their difference 0, which would pass the
  // next check with nothing measured.
  ASSERT_GE(before, 0) << "no /proc/self/io";
  // Four times 1048576 is about 4.2 MB, which leaves room for block reads and for reading the
  // counter itself, yet is far below the 100 MB of the file.
  EXPECT_LT(read, static_cast<std::int64_t>(4 * kMaxLineBytes));
}

// Keys in any order, keys and kinds this reader does not know, a price written as an integer.
TEST(ReaderForward, UnknownKeysAndKindsArePassedOver) {
  const std::string text =
      kHeader.substr(0, kHeader.size() - 2) +
      R"(,"minor":3,"writer":{"name":"x"}})"
      "\n"
      R"({"kind":"quote","received_us":"not checked","size":[1]})"
      "\n"
      R"({"market_maker":"ARCA","size":200,"price":100,"side":"ask","operation":"update",)"
      R"("position":2,"received_us":9,"kind":"depth","venue":{"size":"x","kind":"trade"},)"
      R"("flags":[1,{"price":"y"}],"note":null})"
      "\n"
      R"({"kind":"snapshot"})"
      "\n"
      // Venues are for the window and the file's reader: a replay passes them over.
      R"({"kind":"venues","received_us":9,"depth":["IEX"],"top":[],"no_permission":["ARCA"]})"
      "\n"
      R"({"received_us":10,"kind":"trade","time":"09:30:00","price":null,"size":5,)"
      R"("exchange":"","conditions":["T"]})"
      "\n";
  test::TempDir dir;
  for (const std::string name : {"forward.jsonl", "forward.jsonl.gz"}) {
    const std::string path = dir.file(name);
    if (name.ends_with(".gz")) {
      test::write_gzip_file(path, text);
    } else {
      test::write_file(path, text);
    }
    Reader reader(path);
    EXPECT_EQ(reader.header().symbol, "ABAT");

    auto record = reader.next();
    ASSERT_TRUE(record);
    EXPECT_EQ(reader.line(), 3);
    EXPECT_EQ(record->received_us, 9);
    const auto* depth = std::get_if<book::DepthUpdate>(&record->entry);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->position, 2);
    EXPECT_EQ(depth->operation, book::Operation::Update);
    EXPECT_EQ(depth->side, book::Side::Ask);
    EXPECT_EQ(depth->price, 100.0);
    EXPECT_EQ(depth->size, 200);
    EXPECT_EQ(depth->market_maker, "ARCA");

    record = reader.next();
    ASSERT_TRUE(record);
    EXPECT_EQ(reader.line(), 6);
    const auto* trade = std::get_if<feed::TradeUpdate>(&record->entry);
    ASSERT_NE(trade, nullptr);
    EXPECT_TRUE(std::isnan(trade->price));
    EXPECT_EQ(trade->size, 5);
    EXPECT_EQ(trade->side, std::nullopt);  // written before trades had a side

    EXPECT_FALSE(reader.next());
  }
}

// Health and end lines of a 1.0 writer (no streams' states, no reason) and of a 1.1 writer, and
// a stream state this reader does not know.
TEST(ReaderForward, HealthAndEndLinesOfEitherMinorVersion) {
  const std::string text =
      kHeader +
      R"({"kind":"health","received_us":1,"state":"stale","reason":"farm broken"})"
      "\n"
      R"({"kind":"health","received_us":2,"state":"stale","reason":"competing session",)"
      R"("depth":"live","trades":"stale"})"
      "\n"
      R"({"kind":"health","received_us":3,"state":"recovering","reason":"tape resumes in 9 s",)"
      R"("depth":"live","trades":"waiting"})"
      "\n"
      R"({"kind":"end","received_us":4,"stream":"depth"})"
      "\n"
      R"({"kind":"end","received_us":5,"stream":"trades","reason":"TWS error 10189: refused"})"
      "\n";
  test::TempDir dir;
  const std::string path = dir.file("minor.jsonl");
  test::write_file(path, text);
  Reader reader(path);
  using feed::HealthState;
  const std::vector<std::variant<HealthChange, StreamEnded>> want{
      HealthChange{HealthState::Stale, "farm broken", std::nullopt, std::nullopt},
      HealthChange{HealthState::Stale, "competing session", HealthState::Live, HealthState::Stale},
      HealthChange{HealthState::Recovering, "tape resumes in 9 s", HealthState::Live,
                   HealthState::Waiting},
      StreamEnded{feed::StreamEnd::Stream::Depth, ""},
      StreamEnded{feed::StreamEnd::Stream::Trades, "TWS error 10189: refused"},
  };
  for (const auto& w : want) {
    auto record = reader.next();
    ASSERT_TRUE(record);
    std::visit(
        [&](const auto& wanted) {
          const auto* got = std::get_if<std::decay_t<decltype(wanted)>>(&record->entry);
          ASSERT_NE(got, nullptr) << reader.line();
          EXPECT_EQ(*got, wanted) << reader.line();
        },
        w);
  }
  EXPECT_FALSE(reader.next());

  const std::string bad = dir.file("bad.jsonl");
  test::write_file(bad, kHeader + R"({"kind":"health","received_us":1,"state":"live","reason":"",)"
                                  R"("depth":"asleep","trades":"live"})"
                                  "\n");
  Reader bad_reader(bad);
  EXPECT_THROW(
      {
        try {
          (void)bad_reader.next();
        } catch (const std::exception& e) {
          EXPECT_NE(std::string(e.what()).find("unknown depth \"asleep\""), std::string::npos)
              << e.what();
          throw;
        }
      },
      std::exception);
}

}  // namespace
}  // namespace varnel::recording
