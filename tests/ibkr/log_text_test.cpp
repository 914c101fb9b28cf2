// Peer text on its way to the log: every control escaped, ill-formed UTF-8 replaced, valid text
// kept, whatever the size; and the sink decorator that applies it to every message.

#include "varnel/logging/log_text.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varnel::ibkr {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8. It takes three bytes, so replacing one bad byte triples it, which stays under
// the fourfold growth of an escape such as \x1b.
const std::string kFffd = "\xEF\xBF\xBD";

// No byte that a terminal takes as a control, and valid UTF-8 throughout.
bool terminal_safe(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, hence
    // the cast.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) return false;
    // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F; C2 A0 is the first character past them.
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return false;  // C1
    }
  }
  return escaped_for_log(text) == text;  // valid UTF-8 passes through unchanged
}

TEST(EscapedForLog, HostileTextsBecomeHarmless) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\x9B"
  // directly followed by "2J" would be read as \x9B2. The s suffix keeps the text after an
  // embedded NUL. Ill-formed input is replaced by its longest valid start: E6 97 before "z" is one
  // U+FFFD, whereas in E0 80 AF the 80 may not follow E0, so all three bytes are replaced singly.
  const struct {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain", "Market data farm connection is OK:usfarm",
       "Market data farm connection is OK:usfarm"},
      {"empty", "", ""},
      {"CSI clear screen", "broken\x1b[2J\x1b[H", "broken\\x1b[2J\\x1b[H"},
      {"OSC retitle, BEL", "\x1b]0;owned\x07:usfarm", "\\x1b]0;owned\\x07:usfarm"},
      {"OSC ended by ST", "\x1b]8;;http://x\x1b\\link", "\\x1b]8;;http://x\\x1b\\link"},
      {"NUL inside", "a\0b"s, "a\\x00b"},
      {"CR LF and tab", "one\r\ntwo\tthree", "one\\r\\ntwo\\tthree"},
      {"DEL", "x\x7fy", "x\\x7fy"},
      {"other C0", "\x01\x0b\x0c\x1f", "\\x01\\x0b\\x0c\\x1f"},
      {"backslash kept", R"(C:\path\x1b)", R"(C:\path\x1b)"},
      {"C1 CSI and OSC in UTF-8",
       "a\xC2\x9B"
       "2Jb\xC2\x9D"
       "0;t\xC2\x80\xC2\x9F",
       "a\\u009b2Jb\\u009d0;t\\u0080\\u009f"},
      {"first not C1", "\xC2\xA0nbsp", "\xC2\xA0nbsp"},
      {"valid multibyte",
       "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC "
       "\xF0\x9F\x93\x88",
       "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC "
       "\xF0\x9F\x93\x88"},
      {"edges of the ranges",
       "\xC2\xA0\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\xA0\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"stray continuation bytes",
       "a\x80\xBF"
       "b",
       "a" + kFffd + kFffd + "b"},
      {"overlong two bytes (C0, C1 leads)", "\xC0\xAF\xC1\xBF", kFffd + kFffd + kFffd + kFffd},
      {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"overlong four bytes", "\xF0\x80\x80\xAF", kFffd + kFffd + kFffd + kFffd},
      {"overlong ESC", "\xC0\x9B[2J", kFffd + kFffd + "[2J"},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
      {"F8..FF", "\xF8\xFC\xFE\xFF", kFffd + kFffd + kFffd + kFffd},
      // A sequence cut short is one U+FFFD for its valid part, and the byte after it stays.
      {"truncated at the end", "ok\xE6\x97", "ok" + kFffd},
      {"truncated four bytes", "\xF0\x9F\x93", kFffd},
      {"truncated before ASCII", "\xE6\x97z\xF0\x9F\x93\x1b", kFffd + "z" + kFffd + "\\x1b"},
      {"truncated before another lead", "\xC3\xC3\xA9", kFffd + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = escaped_for_log(c.text);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(terminal_safe(out)) << out;
    // plain_for_log is stricter than "unchanged by escaping": valid accented text passes through
    // escaped_for_log as it is, yet is not plain. Empty text is plain, since all_of holds for an
    // empty range.
    const bool printable = std::all_of(c.text.begin(), c.text.end(), [](char ch) {
      return static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7f;
    });
    EXPECT_EQ(plain_for_log(c.text), printable);
  }
}

// Every byte value, alone and inside text: nothing a terminal obeys gets through.
TEST(EscapedForLog, NoByteValueGetsThroughRaw) {
  for (int b = 0; b < 256; ++b) {
    // The "y" behind the byte matters for lead bytes: C3 then has no continuation and must become
    // U+FFFD without taking the "y" along.
    const std::string text = "x" + std::string(1, static_cast<char>(b)) + "y";
    const std::string out = escaped_for_log(text);
    EXPECT_TRUE(terminal_safe(out)) << b << ": " << out;
    // Four is the most one byte can grow to. ESC turns these 3 bytes into 6 and a stray 0x80 into
    // 5, both within the limit of 12.
    EXPECT_LE(out.size(), 4 * text.size());
  }
}

TEST(EscapedForLog, AMegabyteOfHostileTextEndsBounded) {
  std::string text;
  const std::string pieces[] = {"\x1b[2J",      "\xC2\x9B", "\xF0\x9F", "\x80",
                                "\xED\xA0\x80", "ab",       "\xC3\xA9", "\0"s};
  // Joined end to end the pieces also interact: F0 9F and the following 80 form one truncated
  // sequence, replaced by a single U+FFFD. A full round of 17 bytes comes out as 33, which is why
  // the output must be longer than the input yet well under four times its size.
  for (std::size_t i = 0; text.size() < (1u << 20); ++i) text += pieces[i % std::size(pieces)];
  const std::string out = escaped_for_log(text);
  EXPECT_LE(out.size(), 4 * text.size());
  EXPECT_GT(out.size(), text.size());
  EXPECT_TRUE(terminal_safe(out));

  // The worst case reaches the bound exactly: 1 MiB of ESC becomes 4 MiB.
  const std::string all_escapes(1u << 20, '\x1b');
  EXPECT_EQ(escaped_for_log(all_escapes).size(), 4 * all_escapes.size());
}

// Gives each test its own stream with a sink writing to it. The sink keeps a reference to the
// stream, so out_ must stay declared before inner_ to be built first and destroyed last.
class EscapingSinkTest : public ::testing::Test {
 protected:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> inner_ =
      std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
};

TEST_F(EscapingSinkTest, TheMessageReachesTheInnerSinkEscapedAndThePatternStays) {
  spdlog::logger logger("varnel::ibkr", escaping_sink(inner_));
  logger.set_pattern("[%n] %l: %v");  // passed through to the inner sink
  // The controls arrive as a format argument, so escaping has to act on the finished message and
  // not on the format string.
  logger.warn("TWS notice 2103: {}", "\x1b]0;owned\x07\x1b[2Jbroken:usfarm");
  logger.info("plain text");
  // The two accented letters are valid and stay; the lone FF after them becomes U+FFFD.
  logger.info("name: {}", "Soci\xC3\xA9t\xC3\xA9\xFF");
  logger.flush();
  EXPECT_EQ(out_.str(),
            "[varnel::ibkr] warning: TWS notice 2103: \\x1b]0;owned\\x07\\x1b[2Jbroken:usfarm\n"
            "[varnel::ibkr] info: plain text\n"
            "[varnel::ibkr] info: name: Soci\xC3\xA9t\xC3\xA9" +
                kFffd + "\n");
}

TEST_F(EscapingSinkTest, TheInnerSinksLevelStillApplies) {
  // Set before wrapping, because the decorator takes over the inner sink's level when it is made.
  inner_->set_level(spdlog::level::warn);
  inner_->set_pattern("%v");
  const auto sink = escaping_sink(inner_);
  EXPECT_EQ(sink->level(), spdlog::level::warn);
  spdlog::logger logger("t", sink);
  logger.set_level(spdlog::level::trace);
  sink->set_level(spdlog::level::trace);  // the decorator's own level lets all through
  // Logger and decorator both admit this line at trace; the inner sink, still at warn, is what
  // drops it.
  logger.info("dropped \x1b");
  logger.error("kept \x1b");
  EXPECT_EQ(out_.str(), "kept \\x1b\n");
  EXPECT_THROW(escaping_sink(nullptr), std::invalid_argument);
}

// The decorator keeps no state of its own: over a thread-safe sink, threads logging at once each
// get their own line, escaped (run under ThreadSanitizer too).
TEST_F(EscapingSinkTest, ThreadsLoggingAtOnceEachGetTheirLineEscaped) {
  inner_->set_pattern("%v");
  spdlog::logger logger("t", escaping_sink(inner_));
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kEach; ++i) logger.info("{} \x1b[{}m{}", t, i, t % 2 ? "\xC2\x9b" : "ok");
    });
  }
  // The stream has no lock of its own, so it is read only after all writers have ended.
  for (auto& thread : threads) thread.join();
  std::istringstream lines(out_.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // Every message held an ESC, so a line without its escaped form was torn or left raw.
    ASSERT_TRUE(line.find("\\x1b[") != std::string::npos && terminal_safe(line)) << line;
  }
  // Lost or merged lines would show here: 4 threads of 500 messages make 2000.
  EXPECT_EQ(count, kThreads * kEach);
}

}  // namespace
}  // namespace varnel::ibkr
