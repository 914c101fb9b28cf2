/*
 * Checks the JSON lines writer against fixed texts and against the tree-based writer in the tree
 * namespace. Small helpers turn one record into one line with either writer, and
 * expect_same_as_tree compares the two and parses the result. The record tests fix key order and
 * appending, the string tests cover escaping and UTF-8 repair, and the number tests cover doubles
 * and integer limits. Hand-written tables show the exact bytes wanted, while the exhaustive and
 * random tests rely on the tree writer alone for the right answer.
 */
#include "json_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tree_json_lines.hpp"

// The writer against the earlier tree-based one (tree_json_lines.hpp), which is the contract:
// every line must be the same bytes, and valid JSON.

namespace varnel::tap {
namespace {

using namespace std::string_literals;
// One fixed receive time for the helpers, so that expected lines can be written out as literals.
constexpr std::int64_t kReceived = 1700000000123456;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();

// The market maker comes first and the rest have defaults, so a test names only what it varies.
// The order differs from DepthUpdate's own fields: here price and size come before position,
// operation and side.
feed::DepthRecord depth(std::string market_maker, double price = 10.01, std::int64_t size = 300,
                        std::int32_t position = 3, book::Operation op = book::Operation::Insert,
                        book::Side side = book::Side::Bid) {
  return book::DepthUpdate{position, op, side, price, size, std::move(market_maker)};
}

std::string depth_line(const feed::DepthRecord& r) {
  std::string out;
  append_depth(out, r, kReceived);
  return out;
}
std::string tree_depth_line(const feed::DepthRecord& r) {
  std::string out;
  tree::append_depth(out, r, kReceived);
  return out;
}
std::string trade_line(const feed::TradeUpdate& t) {
  std::string out;
  append_trade(out, t, kReceived);
  return out;
}
std::string tree_trade_line(const feed::TradeUpdate& t) {
  std::string out;
  tree::append_trade(out, t, kReceived);
  return out;
}

// One line and only one, the same bytes as the tree writer's, parsing back to the same value.
void expect_same_as_tree(const std::string& line, const std::string& tree_line) {
  EXPECT_EQ(line, tree_line);
  // Must stop the check here: for an empty line, size() - 1 wraps round to npos, which is also
  // what find returns, so the newline check below would pass.
  ASSERT_FALSE(line.empty());
  // The first newline being the last character proves both that the line is terminated and that no
  // raw newline slipped into a string.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  nlohmann::ordered_json parsed;
  // Parsing on its own catches a line that both writers get wrong in the same way, which the byte
  // comparison cannot see.
  ASSERT_NO_THROW(parsed = nlohmann::ordered_json::parse(line)) << line;
  EXPECT_EQ(parsed, nlohmann::ordered_json::parse(tree_line)) << line;
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}
std::string json_number(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

TEST(JsonLines, EachRecordKindInKeyOrder) {
  const feed::CompanyInfo company{"Apple Inc", "Technology", "Computers"};
  const feed::TradeUpdate trade{"14:30:01", 123.45, 100, "NYSE"};
  // Each case holds the new writer's line, the tree writer's line and the literal text. The
  // literals split the JSON over raw strings and add the newline separately, because a raw string
  // would not turn \n into a line end.
  const struct {
    std::string line;
    std::string tree_line;
    std::string expected;
  } cases[] = {
      {[&] {
         std::string o;
         append_company(o, "AAPL", company, kReceived);
         return o;
       }(),
       [&] {
         std::string o;
         tree::append_company(o, "AAPL", company, kReceived);
         return o;
       }(),
       R"({"kind":"company","received_us":1700000000123456,"symbol":"AAPL","long_name":"Apple Inc",)"
       R"("industry":"Technology","category":"Computers"})"
       "\n"},
      {depth_line(depth("NSDQ")), tree_depth_line(depth("NSDQ")),
       R"({"kind":"depth","received_us":1700000000123456,"position":3,"operation":"insert",)"
       R"("side":"bid","price":10.01,"size":300,"market_maker":"NSDQ"})"
       "\n"},
      {depth_line(depth("", 9.5, 0, 0, book::Operation::Delete, book::Side::Ask)),
       tree_depth_line(depth("", 9.5, 0, 0, book::Operation::Delete, book::Side::Ask)),
       R"({"kind":"depth","received_us":1700000000123456,"position":0,"operation":"delete",)"
       R"("side":"ask","price":9.5,"size":0,"market_maker":""})"
       "\n"},
      {depth_line(depth("ARCA", 100.0, 200, 1, book::Operation::Update, book::Side::Ask)),
       tree_depth_line(depth("ARCA", 100.0, 200, 1, book::Operation::Update, book::Side::Ask)),
       R"({"kind":"depth","received_us":1700000000123456,"position":1,"operation":"update",)"
       R"("side":"ask","price":100.0,"size":200,"market_maker":"ARCA"})"
       "\n"},
      {depth_line(feed::DepthReset{}), tree_depth_line(feed::DepthReset{}),
       R"({"kind":"depth-reset","received_us":1700000000123456})"
       "\n"},
      {trade_line(trade), tree_trade_line(trade),
       R"({"kind":"trade","received_us":1700000000123456,"time":"14:30:01","price":123.45,)"
       R"("size":100,"exchange":"NYSE"})"
       "\n"},
      {[] {
         std::string o;
         append_end(o, "trades", kReceived);
         return o;
       }(),
       [] {
         std::string o;
         tree::append_end(o, "trades", kReceived);
         return o;
       }(),
       R"({"kind":"end","received_us":1700000000123456,"stream":"trades"})"
       "\n"},
  };
  for (const auto& c : cases) {
    // The literal pins the key order and the spelling of values, such as 100.0 keeping its
    // fraction; the tree comparison alone would follow any change made to both writers.
    EXPECT_EQ(c.line, c.expected);
    expect_same_as_tree(c.line, c.tree_line);
  }
}

// The writers must add to the buffer, never clear it: the earlier text stays in front, and two
// calls in a row give two whole lines in call order.
TEST(JsonLines, AppendsAfterWhatIsAlreadyThere) {
  std::string out = "earlier\n";
  append_depth(out, feed::DepthReset{}, 1);
  append_end(out, "depth", 2);
  EXPECT_EQ(out,
            "earlier\n"
            R"({"kind":"depth-reset","received_us":1})"
            "\n"
            R"({"kind":"end","received_us":2,"stream":"depth"})"
            "\n");
}

// Expected texts written from JSON's escapes and Unicode's rule of one U+FFFD per maximal
// ill-formed subsequence; each is also checked against the tree writer.
TEST(JsonString, EscapesControlsAndRepairsInvalidUtf8) {
  // U+FFFD in UTF-8, three bytes however many bad bytes it replaces.
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    // A std::string rather than a char pointer, so that a text can contain a zero byte; the "\0"s
    // case needs the s suffix, or its length would be taken as 0.
    std::string text;
    std::string expected;  // the JSON text without its quotes
  } cases[] = {
      {"", ""},
      {"NSDQ", "NSDQ"},
      {R"(a"b\c/d)", R"(a\"b\\c/d)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"\0"s, R"(\u0000)"},
      {"\x01\x1f", R"(\u0001\u001f)"},
      {"x\x0bz", R"(x\u000bz)"},
      {"\x7f", "\x7f"},                                          // DEL is not a JSON control
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // é €
      {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},                  // U+1D11E, four bytes
      {"a\xE2\x80\xA8z", "a\xE2\x80\xA8z"},                      // U+2028 kept as it is
      {"\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},  // around the surrogates
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                  // U+10FFFF
      {"\x80", fffd},                                            // lone continuation byte
      {"a\xBF\xBFz", "a" + fffd + fffd + "z"},
      {"\xC3", fffd},                       // truncated by the end
      {"\xE2\x82", fffd},                   // truncated by the end, one unit
      {"\xF0\x9D\x84", fffd},               // truncated by the end, one unit
      {"\xE2\x82\x41", fffd + "A"},         // truncated by an ASCII "A", which is kept
      {"\xE2\x28\xA1", fffd + "(" + fffd},  // the breaking byte starts the next unit
      {"\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
      {"\xE2\x82\n", fffd + R"(\n)"},
      {"\xC0\xAF", fffd + fffd},                        // overlong '/'
      {"\xC1\xBF", fffd + fffd},                        // overlong
      {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong, three bytes
      {"\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},  // overlong, four bytes
      {"\xED\xA0\x80", fffd + fffd + fffd},             // U+D800 encoded
      {"\xED\xA0\xBD\xED\xB2\xA9", fffd + fffd + fffd + fffd + fffd + fffd},  // a surrogate pair
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},                        // above U+10FFFF
      {"\xF5\x80", fffd + fffd},
      {"\xFE\xFF", fffd + fffd},
  };
  for (const auto& c : cases) {
    // Prints the bytes in escaped form, since many of these texts are not valid UTF-8.
    SCOPED_TRACE(testing::PrintToString(c.text));
    // The number of replacements matters as much as their presence. For ED A0 80, A0 cannot follow
    // ED, so ED is one unit, and A0 and 80 are each a stray byte: three U+FFFD, not one.
    EXPECT_EQ(json_string(c.text), '"' + c.expected + '"');
    // The same text again as a market maker, to check that the repaired string leaves the whole
    // line valid JSON.
    expect_same_as_tree(depth_line(depth(c.text)), tree_depth_line(depth(c.text)));
  }
}

TEST(JsonString, EveryFieldIsEscaped) {
  // Holds a quote, a backslash, a newline, a control byte, a valid two-byte character and a
  // cut-off three-byte one. A field written without escaping or repair would therefore differ from
  // the tree's line.
  const std::string nasty = "\"\\\n\x01\xC3\xA9\xE2\x82";
  // With a letter added, the cut-off sequence is broken by ASCII instead of by the end of the
  // text, so both ways of ending it are tried. The different letters also make swapped fields
  // visible.
  const feed::CompanyInfo company{nasty, nasty + "i", nasty + "c"};
  std::string line;
  std::string tree_line;
  append_company(line, nasty + "s", company, kReceived);
  tree::append_company(tree_line, nasty + "s", company, kReceived);
  expect_same_as_tree(line, tree_line);

  const feed::TradeUpdate trade{nasty, 1.0, 1, nasty};
  expect_same_as_tree(trade_line(trade), tree_trade_line(trade));

  // Both buffers must be emptied first, as the writers append and the helper accepts only a single
  // line.
  line.clear();
  tree_line.clear();
  // The stream name is passed as a C string; the text has no zero byte, so it arrives whole.
  append_end(line, nasty.c_str(), kReceived);
  tree::append_end(tree_line, nasty.c_str(), kReceived);
  expect_same_as_tree(line, tree_line);
}

// Every string of two bytes, and longer ones over the bytes where the UTF-8 ranges and the
// escapes change: the writer's repair must agree with nlohmann's decoder everywhere.
TEST(JsonString, ShortByteStringsMatchTheTree) {
  std::vector<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    // The braces build a string from two characters, so a zero byte is kept as content and does
    // not end the text.
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  // Values on both sides of each limit: 1F and 20 for control characters, 7F and 80 for ASCII, and
  // 8F/90 and 9F/A0, where the allowed second byte changes after F4, F0, ED and E0.
  const unsigned char edges[] = {0x00, 0x0A, 0x1F, 0x20, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F,
                                 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                                 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (auto a : edges) {
    for (auto b : edges) {
      for (auto c : edges) {
        texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        // The fourth byte either breaks a sequence (41), continues it with the lowest or highest
        // continuation byte (80, BF), or can never occur in UTF-8 (C0). With 30 edge values this
        // gives 27,000 texts of three bytes and 108,000 of four.
        for (auto d : {0x41, 0x80, 0xBF, 0xC0}) {
          texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                           static_cast<char>(d)});
        }
      }
    }
  }
  int mismatches = 0;
  for (const auto& text : texts) {
    const auto line = depth_line(depth(text));
    const auto tree_line = tree_depth_line(depth(text));
    if (line != tree_line || !nlohmann::json::accept(line)) {
      // Counts each mismatch but prints just the first five, so a broad failure stays readable;
      // the total is reported after the loop.
      if (++mismatches <= 5) {
        ADD_FAILURE() << testing::PrintToString(text) << " gives " << line << " instead of "
                      << tree_line;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << texts.size() << " texts";
}

TEST(JsonNumber, DoublesAsNlohmannWritesThem) {
  // The cases sit on both sides of each change of notation: 0.0001 is plain but 1e-05 is not, and
  // 123456789012345.0 is plain but 1e+15 is not. Whole values keep ".0", negative zero keeps its
  // sign, and NaN and the infinities become null because JSON has no text for them.
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {10.01, "10.01"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1e-7, "1e-07"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1e+15"},  // sixteen digits before the point: nlohmann switches to an exponent
      {1234567890123456.0, "1.234567890123456e+15"},
      {1e16, "1e+16"},
      {1e20, "1e+20"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {-1.2635321889364134e+292, "-1.2635321889364134e+292"},  // Grisu2, not the shortest
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(json_number(c.value), c.expected);
    // The value also goes through a trade and a depth line, so the price field of both record
    // kinds is covered, including a null price.
    const feed::TradeUpdate trade{"09:30:00", c.value, 1, "X"};
    expect_same_as_tree(trade_line(trade), tree_trade_line(trade));
    expect_same_as_tree(depth_line(depth("X", c.value)), tree_depth_line(depth("X", c.value)));
  }
}

// Grisu2's digits differ from the shortest ones in about one double in a thousand: random bit
// patterns catch a writer that formats them any other way.
TEST(JsonNumber, RandomDoublesMatchTheTree) {
  // The fixed seed gives the same bit patterns on every run, so a failure can be repeated.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> prices(0.0, 5000.0);
  int mismatches = 0;
  for (int i = 0; i < 100000; ++i) {
    // Drawn on odd rounds too, although the value is then replaced by a price.
    const std::uint64_t bits = rng();
    double value = 0;
    // Copying the bits reaches the whole range of doubles, including subnormals, NaN and
    // infinities; a cast would convert the integer's value instead.
    std::memcpy(&value, &bits, sizeof value);
    // Half the rounds use values from 0 to 5000, a range that random bit patterns seldom hit.
    if (i % 2 == 1) value = prices(rng);
    const feed::TradeUpdate trade{"09:30:00", value, 1, "X"};
    const auto line = trade_line(trade);
    const auto tree_line = tree_trade_line(trade);
    // The count rises only when the lines differ, because && stops before the increment otherwise.
    if (line != tree_line && ++mismatches <= 5) {
      ADD_FAILURE() << line << " instead of " << tree_line;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(JsonNumber, IntegersAtTheirLimits) {
  const struct {
    std::int32_t position;
    // The largest size and receive time, 9223372036854775807, cannot be held exactly by a double,
    // so a writer that went through one would print other digits. The smallest has no positive
    // counterpart in 64 bits, which would trip a writer that negates before printing.
    std::int64_t size;
    std::int64_t received_us;
    const char* expected;
  } cases[] = {
      {0, -1, 0,
       R"({"kind":"depth","received_us":0,"position":0,"operation":"insert","side":"bid",)"
       R"("price":1.0,"size":-1,"market_maker":""})"
       "\n"},
      {std::numeric_limits<std::int32_t>::max(), kI64Max, kI64Max,
       R"({"kind":"depth","received_us":9223372036854775807,"position":2147483647,)"
       R"("operation":"insert","side":"bid","price":1.0,"size":9223372036854775807,)"
       R"("market_maker":""})"
       "\n"},
      {std::numeric_limits<std::int32_t>::min(), kI64Min, -1,
       R"({"kind":"depth","received_us":-1,"position":-2147483648,"operation":"insert",)"
       R"("side":"bid","price":1.0,"size":-9223372036854775808,"market_maker":""})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Size comes before position in the helper, the reverse of their order in the table.
    const auto record = depth("", 1.0, c.size, c.position);
    std::string line;
    std::string tree_line;
    // Called directly because the depth_line helpers always use kReceived, while here the receive
    // time is one of the values under test.
    append_depth(line, record, c.received_us);
    tree::append_depth(tree_line, record, c.received_us);
    EXPECT_EQ(line, c.expected);
    expect_same_as_tree(line, tree_line);

    // A trade has no position, so this repeats just the size limits, with the usual receive time.
    const feed::TradeUpdate trade{"09:30:00", 1.0, c.size, ""};
    expect_same_as_tree(trade_line(trade), tree_trade_line(trade));
  }
}

}  // namespace
}  // namespace varnel::tap
