// The writer against nlohmann::ordered_json dumped compactly with error_handler_t::replace, which
// is the contract: every text must be the same bytes, and valid JSON.

#include "varnel/json/text_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "number_cases.hpp"

namespace varnel::json {
namespace {

using namespace std::string_literals;
using Tree = nlohmann::ordered_json;
using test::kInf;
using test::kNaN;
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

std::string dump(const Tree& value) {
  return value.dump(-1, ' ', false, Tree::error_handler_t::replace);
}
std::string json_string(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}
std::string json_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

// Expected texts written from JSON's escapes and Unicode's rule of one U+FFFD per maximal
// ill-formed subsequence; each is also checked against nlohmann.
TEST(JsonString, EscapesControlsAndRepairsInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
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
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(json_string(c.text), '"' + c.expected + '"');
    EXPECT_EQ(json_string(c.text), dump(Tree(c.text)));
    std::string bare = "x";
    append_escaped(bare, c.text);
    EXPECT_EQ(bare, 'x' + c.expected);
  }
}

// Every string of two bytes, and longer ones over the bytes where the UTF-8 ranges and the
// escapes change: the writer's repair must agree with nlohmann's everywhere.
TEST(JsonString, ShortByteStringsMatchNlohmann) {
  std::vector<std::string> texts;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const unsigned char edges[] = {0x00, 0x0A, 0x1F, 0x20, 0x22, 0x41, 0x5C, 0x7F, 0x80, 0x8F,
                                 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                                 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (auto a : edges) {
    for (auto b : edges) {
      for (auto c : edges) {
        texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (auto d : {0x41, 0x80, 0xBF, 0xC0}) {
          texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                           static_cast<char>(d)});
        }
      }
    }
  }
  int mismatches = 0;
  for (const auto& text : texts) {
    const auto written = json_string(text);
    const auto reference = dump(Tree(text));
    if (written != reference || !Tree::accept(written)) {
      if (++mismatches <= 5) {
        ADD_FAILURE() << testing::PrintToString(text) << " gives " << written << " instead of "
                      << reference;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << texts.size() << " texts";
}

// Long texts are escaped in blocks, with room made for each: random texts of every length up to a
// few blocks, rich in escapes and in UTF-8 units (valid or not) that cross a block's end, written
// after text already in the string and as a writer's value.
TEST(JsonString, LongRandomTextsMatchNlohmann) {
  const unsigned char alphabet[] = {'a',  'Z',  ' ',  '"',  '\\', '\n', 0x00, 0x1f,
                                    0x7f, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9D,
                                    0x84, 0x9E, 0xED, 0xA0, 0xC0, 0xFF, 0x80, 0xBF};
  std::mt19937_64 rng(99);
  int mismatches = 0;
  for (int i = 0; i < 400; ++i) {
    std::string text(rng() % 2100, 'a');
    // Half the texts plain with a few awkward bytes, half made of awkward bytes only.
    for (auto& c : text) {
      if (i % 2 == 0 || rng() % 8 == 0)
        c = static_cast<char>(alphabet[rng() % std::size(alphabet)]);
    }
    const auto reference = dump(Tree(text));
    const auto body = reference.substr(1, reference.size() - 2);
    std::string written = "prefix";
    append_string(written, text);
    std::string bare = "prefix";
    append_escaped(bare, text);
    TextWriter writer;
    writer.begin_array().string(text).end_array();
    const auto in_array = std::move(writer).finish();
    if ((written != "prefix" + reference || bare != "prefix" + body ||
         in_array != '[' + reference + ']') &&
        ++mismatches <= 3) {
      ADD_FAILURE() << "text of " << text.size() << " bytes differs";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(JsonNumber, DoublesAsNlohmannWritesThem) {
  for (const auto& c : varnel::json::test::kNumberCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(json_number(c.value), c.expected);
    EXPECT_EQ(json_number(c.value), dump(Tree(c.value)));
  }
}

// Grisu2's digits differ from the shortest ones in about one double in a thousand: random bit
// patterns catch a writer that formats them any other way.
TEST(JsonNumber, RandomDoublesMatchNlohmann) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> prices(0.0, 5000.0);
  int mismatches = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = rng();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (i % 2 == 1) value = prices(rng);
    const auto written = json_number(value);
    const auto reference = dump(Tree(value));
    if (written != reference && ++mismatches <= 5) {
      ADD_FAILURE() << written << " instead of " << reference;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(JsonNumber, IntegersAtTheirLimits) {
  const auto text = [](auto value) {
    std::string out;
    append_integer(out, value);
    EXPECT_EQ(out, dump(Tree(value)));
    return out;
  };
  EXPECT_EQ(text(std::int64_t{0}), "0");
  EXPECT_EQ(text(std::int64_t{-1}), "-1");
  EXPECT_EQ(text(kI64Max), "9223372036854775807");
  EXPECT_EQ(text(kI64Min), "-9223372036854775808");
  EXPECT_EQ(text(kU64Max), "18446744073709551615");
  EXPECT_EQ(text(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(text(std::numeric_limits<std::uint32_t>::max()), "4294967295");
  EXPECT_EQ(text(std::int16_t{-7}), "-7");
}

// Random values, nested up to five deep, from leaves chosen for their awkwardness, written
// with the writer and built as a tree side by side: the same bytes every time.
class RandomValue {
 public:
  explicit RandomValue(std::uint64_t seed) : rng_(seed) {}

  void write(TextWriter& writer, Tree& tree, int depth = 0) {
    const auto pick = rng_() % (depth >= 5 ? 1 : 4);
    if (pick == 0) return leaf(writer, tree);
    const auto size = rng_() % 4;  // empty containers included
    if (pick == 1) {
      writer.begin_array();
      tree = Tree::array();
      for (std::size_t i = 0; i < size; ++i) {
        Tree item;
        write(writer, item, depth + 1);
        tree.push_back(std::move(item));
      }
      writer.end_array();
    } else {
      writer.begin_object();
      tree = Tree::object();
      for (std::size_t i = 0; i < size; ++i) {
        // Keys are distinct: a tree keeps one value per key.
        const std::string name = texts()[rng_() % texts().size()] + std::to_string(i);
        writer.key(name);
        Tree item;
        write(writer, item, depth + 1);
        tree[name] = std::move(item);
      }
      writer.end_object();
    }
  }

 private:
  static const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = {"",
                                                 "NSDQ",
                                                 "a\"b\\c",
                                                 "\n\t\x01\x1f",
                                                 "\0z"s,
                                                 "<b>&amp;</b>",
                                                 "caf\xC3\xA9",
                                                 "\xE2\x80\xA8\xE2\x80\xA9",
                                                 "\xF0\x9D\x84\x9E",
                                                 "\xFF",
                                                 "a\xE2\x82",
                                                 "\xC0\xAF",
                                                 "\xED\xA0\x80"};
    return all;
  }

  void leaf(TextWriter& writer, Tree& tree) {
    static const double doubles[] = {0.0,
                                     -0.0,
                                     kNaN,
                                     kInf,
                                     -kInf,
                                     1e-320,
                                     1e300,
                                     -1e15,
                                     1e16,
                                     112.34,
                                     0.1,
                                     100.0,
                                     std::numeric_limits<double>::max()};
    static const std::int64_t signed_ints[] = {0, -1, 42, kI64Max, kI64Min};
    switch (rng_() % 6) {
      case 0: {
        const auto& text = texts()[rng_() % texts().size()];
        writer.string(text);
        tree = text;
        break;
      }
      case 1: {
        const double value = doubles[rng_() % std::size(doubles)];
        writer.number(value);
        tree = value;
        break;
      }
      case 2: {
        const auto value = signed_ints[rng_() % std::size(signed_ints)];
        writer.integer(value);
        tree = value;
        break;
      }
      case 3:
        writer.integer(kU64Max);
        tree = kU64Max;
        break;
      case 4: {
        const bool value = rng_() % 2 == 0;
        writer.boolean(value);
        tree = value;
        break;
      }
      default:
        writer.null();
        tree = nullptr;
        break;
    }
  }

  std::mt19937_64 rng_;
};

TEST(TextWriter, RandomValuesMatchNlohmann) {
  RandomValue values(7);
  int mismatches = 0;
  for (int i = 0; i < 3000; ++i) {
    TextWriter writer;
    Tree tree;
    values.write(writer, tree);
    const JsonText text = std::move(writer).finish();
    const auto reference = dump(tree);
    if ((text != reference || !Tree::accept(text.str())) && ++mismatches <= 5) {
      ADD_FAILURE() << text << "\ninstead of\n" << reference;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Any call out of order throws, so nothing invalid can come out of finish().
TEST(TextWriter, RefusesEveryStepThatWouldMakeInvalidJson) {
  const struct {
    const char* name;
    std::function<void(TextWriter&)> steps;
  } cases[] = {
      {"nothing written", [](TextWriter&) {}},
      {"two top-level values", [](TextWriter& w) { w.null().null(); }},
      {"a key at the top", [](TextWriter& w) { w.key("a"); }},
      {"a key in an array", [](TextWriter& w) { w.begin_array().key("a"); }},
      {"a value without its key", [](TextWriter& w) { w.begin_object().integer(1); }},
      {"a second value for one key",
       [](TextWriter& w) { w.begin_object().key("a").null().null(); }},
      {"two keys in a row", [](TextWriter& w) { w.begin_object().key("a").key("b"); }},
      {"an object ended after a key",
       [](TextWriter& w) { w.begin_object().key("a").end_object(); }},
      {"an array ended as an object", [](TextWriter& w) { w.begin_array().end_object(); }},
      {"an object ended as an array", [](TextWriter& w) { w.begin_object().end_array(); }},
      {"an end with nothing open", [](TextWriter& w) { w.null().end_array(); }},
      {"an array left open", [](TextWriter& w) { w.begin_array().begin_array().end_array(); }},
      {"an object left open", [](TextWriter& w) { w.begin_object().key("a").integer(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(
        {
          TextWriter writer;
          c.steps(writer);
          (void)std::move(writer).finish();
        },
        std::logic_error);
  }
}

TEST(TextWriter, AddsCommasAndNestsInOrder) {
  TextWriter writer(64);
  writer.begin_object()
      .key("a")
      .begin_array()
      .integer(1)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .string("x")
      .end_array()
      .key("b\n")
      .boolean(false)
      .key("c")
      .number(1.5)
      .end_object();
  EXPECT_EQ(std::move(writer).finish(), R"({"a":[1,{},[],"x"],"b\n":false,"c":1.5})");
}

}  // namespace
}  // namespace varnel::json
