#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/field_reader.hpp"
#include "varnel/ibkr_wire/field_writer.hpp"
#include "varnel/ibkr_wire/plain_number.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

using test::nul;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Writes one field with `write` and returns its text (without the prefix and the NUL).
template <class Fn>
std::string one_field(Fn write) {
  std::string out;
  FieldWriter writer(out, StringRule::NoNul, 0);
  write(writer);
  EXPECT_TRUE(writer.finish().has_value());
  return out.substr(4, out.size() - 5);
}

TEST(FieldReader, DoublesInJavaNotation) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"10.01", 10.01},
      {"0.0", 0.0},
      {"235.84", 235.84},
      {"1.0E-4", 1e-4},
      {"1.23456789E7", 1.23456789e7},
      {"-3.5", -3.5},
      {"0", 0.0},
      {"100", 100.0},
      {"Infinity", kInf},
      {"-Infinity", -kInf},
      {"1.7976931348623157E308", kUnsetDouble},
      {"4.9E-324", 4.9e-324},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_TRUE(parse_double(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  double nan = 0;
  EXPECT_TRUE(parse_double("NaN", nan));
  EXPECT_TRUE(std::isnan(nan));
}

TEST(FieldReader, RejectsWhatIsNotAJavaDouble) {
  for (const char* text : {"abc", "1,5", " 1", "1 ", "inf", "nan", "Infinite", "1.0.0", "+1",
                           "0x10", "1e400", "--1", "-", "."}) {
    double value = 0;
    EXPECT_FALSE(parse_double(text, value)) << text;
  }
}

TEST(FieldReader, EmptyFieldsReadAsZeroOrUnset) {
  const std::string payload = nul("|||||||");
  FieldReader r(payload);
  EXPECT_EQ(r.read_int(), 0);
  EXPECT_EQ(r.read_int_max(), kUnsetInteger);
  EXPECT_EQ(r.read_int64(), 0);
  EXPECT_FALSE(r.read_bool());
  EXPECT_EQ(r.read_double(), 0.0);
  EXPECT_EQ(r.read_double_max(), kUnsetDouble);
  EXPECT_TRUE(is_unset_decimal(r.read_decimal()));
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.at_end());
}

TEST(FieldReader, DecimalSizes) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"300", 300},
               {"-110", -110},
               {"1", 1},
               {"0.25", 0.25},
               {"0", 0},
               {"100.5", 100.5},
               {"2147483646", 2147483646.0}};
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_TRUE(parse_decimal(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  for (const char* unset : {"", "2147483647", "9223372036854775807", "1.7976931348623157E308",
                            "-9223372036854775808"}) {
    double value = 0;
    EXPECT_TRUE(parse_decimal(unset, value)) << unset;
    EXPECT_TRUE(is_unset_decimal(value)) << unset;
  }
  for (const char* bad : {"abc", "1/2", "Infinity", "NaN", "1,000", " 5"}) {
    double value = 0;
    EXPECT_FALSE(parse_decimal(bad, value)) << bad;
  }
}

TEST(FieldReader, IntegersAndBooleans) {
  const std::string payload = nul("-1|2147483647|1767364199123|1|0|2|");
  FieldReader r(payload);
  EXPECT_EQ(r.read_int(), -1);
  EXPECT_EQ(r.read_int(), 2147483647);
  EXPECT_EQ(r.read_int64(), 1767364199123);
  EXPECT_TRUE(r.read_bool());
  EXPECT_FALSE(r.read_bool());
  EXPECT_TRUE(r.read_bool());
  EXPECT_TRUE(r.ok());
}

TEST(FieldReader, FirstErrorStaysWithItsFieldAndValue) {
  const std::string payload = nul("1|2147483648|x|");
  FieldReader r(payload);
  EXPECT_EQ(r.read_int(), 1);
  EXPECT_EQ(r.read_int(), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, Errc::BadInteger);
  EXPECT_EQ(r.error().field_index, 1);
  EXPECT_EQ(r.error().value, "2147483648");
  EXPECT_EQ(r.read_string(), "");  // sticky: nothing more is read
  EXPECT_EQ(r.error().field_index, 1);
}

TEST(FieldReader, RunningOutAndUnterminatedTails) {
  const std::string payload = nul("1|") + "2";
  FieldReader r(payload);
  EXPECT_FALSE(r.at_end());
  EXPECT_EQ(r.remaining(), 1);
  r.skip();
  EXPECT_TRUE(r.at_end());  // "2" has no NUL, so it is not a field
  r.read_int();
  EXPECT_EQ(r.error().code, Errc::UnterminatedField);
  EXPECT_EQ(r.error().value, "2");

  const std::string two = nul("1|2|");
  FieldReader short_reader(two);
  short_reader.skip(3);
  EXPECT_EQ(short_reader.error().code, Errc::TooFewFields);
  EXPECT_EQ(short_reader.error().field_index, 2);
}

TEST(FieldWriter, DoublesInJavaNotation) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {10.01, "10.01"},
      {0.0, "0.0"},
      {1e-4, "1.0E-4"},
      {235.84, "235.84"},
      {100, "100.0"},
      {0.001, "0.001"},
      {1234567, "1234567.0"},
      {1e7, "1.0E7"},
      {12345678.9, "1.23456789E7"},
      {-2.5, "-2.5"},
      {10.015, "10.015"},
      {0.1, "0.1"},
      {kUnsetDouble, "1.7976931348623157E308"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {9999999.999, "9999999.999"},
      {1.5e-7, "1.5E-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_field([&](FieldWriter& w) { w.write_double(c.value); }), c.text) << c.text;
  }
  EXPECT_EQ(one_field([](FieldWriter& w) { w.write_double_or_empty(kUnsetDouble); }), "");
  EXPECT_EQ(one_field([](FieldWriter& w) { w.write_double_or_empty(0.0); }), "0.0");
}

TEST(FieldWriter, DoublesRoundTrip) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::ldexp(mantissa(rng), exponent(rng));
    const std::string text = one_field([&](FieldWriter& w) { w.write_double(value); });
    double back = 0;
    ASSERT_TRUE(parse_double(text, back)) << text;
    ASSERT_EQ(back, value) << text;
  }
}

// Whole cents take a shorter path: the same text as the general one (the shortest digits, with at
// least one fraction digit), checked against {fmt}'s shortest form.
TEST(FieldWriter, WholeCentsAsTheShortestDigits) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> cents(-999'999'999, 999'999'999);
  std::vector<std::int64_t> values{1, 10, 99, 100, 101, 1001, 999'999'999, -1, -50, -12345};
  for (int i = 0; i < 20000; ++i) values.push_back(cents(rng));
  for (const std::int64_t c : values) {
    const double value = static_cast<double>(c) / 100.0;
    std::string expected = fmt::format("{}", value);
    if (expected.find('.') == std::string::npos) expected += ".0";
    ASSERT_EQ(one_field([&](FieldWriter& w) { w.write_double(value); }), expected) << c;
  }
}

TEST(FieldWriter, DecimalSizes) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{100, "100"}, {0.5, "0.5"},        {-110, "-110"}, {0.25, "0.25"},
               {-0.0, "0"},  {kUnsetDecimal, ""}, {kInf, ""},     {1e20, "100000000000000000000"}};
  for (const auto& c : cases) {
    EXPECT_EQ(one_field([&](FieldWriter& w) { w.write_decimal(c.value); }), c.text) << c.text;
  }
}

TEST(FieldWriter, RefusedStringLeavesTheOutputAsItWas) {
  std::string out = "before";
  FieldWriter writer(out, StringRule::AsciiPrintable, 10);
  writer.write_int(10);
  writer.write_string("AB\xC3\x89");
  writer.write_string("fine");
  auto result = writer.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, Errc::InvalidCharacter);
  EXPECT_EQ(result.error().field_index, 1);
  EXPECT_EQ(out, "before");

  std::string reply;
  FieldWriter server(reply, StringRule::NoNul, 4);
  server.write_string(std::string("a\0b", 3));
  EXPECT_FALSE(server.finish().has_value());
  EXPECT_TRUE(reply.empty());
}

TEST(FieldWriter, UnfinishedWriterTakesBackItsBytes) {
  std::string out = "x";
  {
    FieldWriter writer(out, StringRule::NoNul, 9);
    writer.write_int(9);
  }
  EXPECT_EQ(out, "x");
}

TEST(Text, EscapesDecodeToUtf8) {
  EXPECT_EQ(unescape_text("caf\\u00e9"), "caf\xC3\xA9");
  EXPECT_EQ(unescape_text("\\u20AC 5"), "\xE2\x82\xAC 5");
  EXPECT_EQ(unescape_text("\\ud83d\\ude00"), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_EQ(unescape_text("x\\ud83dy"), "x\xEF\xBF\xBDy");         // lone surrogate
  EXPECT_EQ(unescape_text("\\u00"), "\\u00");                      // not an escape
  EXPECT_EQ(unescape_text("caf\xE9"), "caf\xC3\xA9");              // Latin-1 byte
  EXPECT_EQ(unescape_text("caf\xC3\xA9"), "caf\xC3\xA9");          // UTF-8 kept
  EXPECT_EQ(unescape_text("C:\\path"), "C:\\path");
}

TEST(Text, EscapeRoundTrips) {
  for (std::string text : {std::string("plain, text: 1"), std::string("caf\xC3\xA9"),
                           std::string("\xF0\x9F\x98\x80 tab\there"), std::string("a\0b", 3)}) {
    const std::string escaped = escape_text(text);
    for (char c : escaped) {
      EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << escaped;
    }
    EXPECT_EQ(unescape_text(escaped), text);
  }
}

}  // namespace
}  // namespace varnel::ibkr::wire

namespace varnel::ibkr::wire {
namespace {

// Integers of every length, signed or not, with and without eight bytes left behind them (the
// reader takes short fields eight bytes at a time when it can).
TEST(FieldReader, IntegersOfEveryLengthAndPlace) {
  for (int digits = 1; digits <= 19; ++digits) {
    for (const char* sign : {"", "-"}) {
      std::string text = sign;
      for (int k = 0; k < digits; ++k) text += static_cast<char>('1' + (k * 7) % 9);
      const std::int64_t expected = std::stoll(text);
      for (const std::string& tail : {std::string(), std::string("padding|more|")}) {
        const std::string payload = test::nul(text + "|" + text + "|" + tail);
        FieldReader r(payload);
        EXPECT_EQ(r.read_int64(), expected) << text;
        EXPECT_EQ(r.read_decimal(), static_cast<double>(expected)) << text;
        EXPECT_TRUE(r.ok()) << text;
        const std::string as_int = test::nul(text + "|" + tail);
        FieldReader ints(as_int);
        const int value = ints.read_int();
        if (expected >= std::numeric_limits<int>::min() &&
            expected <= std::numeric_limits<int>::max()) {
          EXPECT_EQ(value, static_cast<int>(expected)) << text;
          EXPECT_TRUE(ints.ok()) << text;
        } else {
          EXPECT_EQ(ints.error().code, Errc::BadInteger) << text;
        }
      }
    }
  }
  for (const char* bad : {"12a4|xxxxxxxx|", "-|xxxxxxxxx|", "1-2|xxxxxxxx|",
                          "\x80"
                          "1|xxxxxxxx|"}) {
    const std::string payload = test::nul(bad);
    FieldReader r(payload);
    r.read_int();
    EXPECT_EQ(r.error().code, Errc::BadInteger) << bad;
  }
}

// Plain spellings on either side of each limit of the exact parser (19 digits, 2^53, a size's
// 9 characters), signed zero, a mantissa that wraps 64 bits: the reader and the depth-row fast
// path read what from_chars reads, bit for bit, whichever parser takes the text.
// `plain`: the exact parser takes it (so a depth row with it as its price is on the fast path).
TEST(Numbers, PlainSpellingsReadExactlyAtEveryLimit) {
  const struct {
    const char* text;
    bool plain;
  } cases[] = {
      {"0", true},
      {"-0", true},
      {"-0.0", true},
      {"1.", true},
      {".5", true},
      {"-.5", true},
      {"235.84", true},
      {"-110", true},
      {"123456789", true},   // a size's longest plain spelling
      {"1234567890", true},  // a size only through the full parser
      {"9007199254740992", true},
      {"900719925474099.2", true},
      {"9007199254740993", false},  // above 2^53: rounds
      {"0.000000000000000001", true},
      {"1000000000000000000", false},
      {"-.0000000000000000001", true},   // 19 decimals
      {"0.0000000000000000001", false},  // 20 digits
      {"00000000000000000001", false},   // 20 digits
      {"18446744073709551617", false},   // 2^64 + 1: the digits wrap to 1
      {"1.0E-4", false},
  };
  for (const auto& c : cases) {
    const std::string_view text = c.text;
    double expected = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_TRUE(parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size()) << text;

    const std::string fields = test::nul(std::string(text) + "|" + std::string(text) + "|");
    FieldReader r(fields);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.read_double()), std::bit_cast<std::uint64_t>(expected))
        << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.read_decimal()),
              std::bit_cast<std::uint64_t>(expected))
        << text;
    EXPECT_TRUE(r.ok()) << text;

    // As a price, then as a size (at most 9 characters on the fast path).
    for (const bool as_size : {false, true}) {
      const std::string row = test::nul("12|1|7|0|0|1|" + std::string(as_size ? "1" : text) + "|" +
                                        std::string(as_size ? text : "100") + "|");
      MarketDepth fast;
      const bool taken = decode_depth_row(Frame{row}, 200, fast);
      EXPECT_EQ(taken, c.plain && (!as_size || text.size() <= 9)) << text << " size " << as_size;
      const auto general = decode<MarketDepth>(Frame{row}, 200);
      ASSERT_TRUE(general.has_value()) << text;
      const double read = as_size ? general->size : general->price;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(expected)) << text;
      if (taken) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(as_size ? fast.size : fast.price),
                  std::bit_cast<std::uint64_t>(expected))
            << text;
      }
    }
  }
}

// Integers at the limits of their types, and past 19 digits where a 64-bit value would wrap:
// the same parser serves the depth-row fast path, so a row with them must be declined too.
TEST(Numbers, IntegerLimits) {
  const struct {
    const char* text;
    bool is_int64;
    bool is_int;
  } cases[] = {
      {"9223372036854775807", true, false},
      {"-9223372036854775808", true, false},
      {"9223372036854775808", false, false},
      {"-9223372036854775809", false, false},
      {"18446744073709551617", false, false},  // 2^64 + 1: wraps to 1
      {"2147483647", true, true},
      {"-2147483648", true, true},
      {"2147483648", true, false},
      {"-2147483649", true, false},
      {"4294967297", true, false},  // 2^32 + 1: an int would wrap to 1
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    const std::string field = test::nul(text + "|");
    FieldReader wide(field);
    const std::int64_t value = wide.read_int64();
    EXPECT_EQ(wide.ok(), c.is_int64) << text;
    if (c.is_int64) {
      EXPECT_EQ(value, std::stoll(text)) << text;
    } else {
      EXPECT_EQ(wide.error().code, Errc::BadInteger) << text;
    }
    FieldReader narrow(field);
    const int small = narrow.read_int();
    EXPECT_EQ(narrow.ok(), c.is_int) << text;
    if (c.is_int) {
      EXPECT_EQ(small, std::stoi(text)) << text;
    }

    const std::string row = test::nul("12|1|" + text + "|0|0|1|10.5|100|");
    MarketDepth fast;
    EXPECT_EQ(decode_depth_row(Frame{row}, 200, fast), c.is_int) << text;
    const auto general = decode<MarketDepth>(Frame{row}, 200);
    EXPECT_EQ(general.has_value(), c.is_int) << text;
    if (c.is_int) {
      EXPECT_EQ(fast.req_id, std::stoi(text)) << text;
    }
  }
}

// The word route (a field read as one eight-byte word, as the depth rows' fields are) against
// the byte loops, for every spelling of up to five characters over digits, a point, a sign and
// a letter, and for longer ones at random: what it takes, the loops read the same, bit for bit;
// and it takes every unsigned plain spelling of up to eight characters. What lies above the
// field in the word must not matter.
TEST(Numbers, WordRouteReadsWhatTheLoopsRead) {
  std::vector<std::string> texts;
  const std::string_view alphabet = "019.-x";
  for (std::size_t length = 1; length <= 5; ++length) {
    std::vector<std::size_t> at(length, 0);
    for (;;) {
      std::string text;
      for (const std::size_t i : at) text += alphabet[i];
      texts.push_back(text);
      std::size_t k = 0;
      while (k < length && ++at[k] == alphabet.size()) at[k++] = 0;
      if (k == length) break;
    }
  }
  std::mt19937 rng(11);
  const std::string_view wide = "0123456789.";
  for (int i = 0; i < 20000; ++i) {
    std::string text(6 + i % 3, '0');
    for (char& c : text) c = wide[rng() % wide.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const bool all_digits = text.find_first_not_of("0123456789") == std::string::npos;
    const auto point = text.find('.');
    const bool plain_number = text.find_first_not_of("0123456789.") == std::string::npos &&
                              text.find('.', point + 1) == std::string::npos && text != ".";
    for (const char above : {'7', '.', '\0'}) {
      std::string bytes = text + std::string(8 - text.size(), above);
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data(), sizeof word);
      const auto length = static_cast<unsigned>(text.size());

      int by_word = -1, by_loop = -2;
      const bool int_taken = detail::word_integer(word, length, by_word);
      EXPECT_EQ(int_taken, all_digits) << text;
      if (int_taken) {
        EXPECT_TRUE(detail::parse_integer_fast(text, by_loop)) << text;
        EXPECT_EQ(by_word, by_loop) << text;
      }
      double number_by_word = -1, number_by_loop = -2;
      const bool number_taken = detail::word_number(word, length, number_by_word);
      EXPECT_EQ(number_taken, plain_number) << text;
      if (number_taken) {
        EXPECT_TRUE(detail::parse_double_fast(text, number_by_loop)) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(number_by_word),
                  std::bit_cast<std::uint64_t>(number_by_loop))
            << text;
      }
    }
  }
  int unused = 0;
  double unused_number = 0;
  EXPECT_FALSE(detail::word_integer(0x3131313131313131, 9, unused));  // over eight characters
  EXPECT_FALSE(detail::word_number(0x3131313131313131, 0, unused_number));
}

// Depth rows whose fields sit at every place of the body (a market maker of 0..33 bytes moves
// them across the body's edges and its last eight bytes), with plain and other spellings: the
// fast path takes every row of plain fields, and reads each one as from_chars reads its fields.
TEST(Numbers, DepthRowsReadAlikeWhereverTheirFieldsSit) {
  const struct {
    const char* price;
    const char* size;
    bool plain;
  } spellings[] = {
      {"235.84", "1300", true},
      {"1", "12345678", true},
      {"0.5", "123456789", true},
      {".5", "1.5", true},
      {"5.", "0", true},
      {"1234567.", "7", true},
      {"-1.5", "100", true},
      {"12345678.9", "10", true},
      {"1.0E5", "100", false},
      {"235.84", "-5", true},
      {"2.5", "2147483647", false},
  };
  const auto number = [](std::string_view text) {
    double value = 0;
    EXPECT_EQ(std::from_chars(text.data(), text.data() + text.size(), value).ec, std::errc{});
    return std::bit_cast<std::uint64_t>(value);
  };
  // What both kinds of row share.
  const auto expect_numbers = [&](const auto& row, const auto& s, const char* position,
                                  const std::string& where) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(row.price), number(s.price)) << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(row.size), number(s.size)) << where;
    EXPECT_EQ(row.position, std::stoi(position)) << where;
    EXPECT_EQ(row.req_id, 7);
    EXPECT_EQ(row.operation, 1);
    EXPECT_EQ(row.side, 0);
  };
  for (int name_length = 0; name_length <= 33; ++name_length) {
    const std::string name(static_cast<std::size_t>(name_length), 'M');
    for (const auto& s : spellings) {
      for (const char* position : {"3", "12", "-1"}) {
        const std::string tail = std::string(s.price) + "|" + s.size + "|";
        const std::string where =
            fmt::format("{} {} {} {}", name_length, position, s.price, s.size);
        const std::string l2 =
            nul(std::string("13|1|7|") + position + "|" + name + "|1|0|" + tail + "1|");
        MarketDepthL2 row;
        ASSERT_EQ(decode_depth_row(Frame{l2}, 200, row), s.plain) << where;
        if (s.plain) {
          expect_numbers(row, s, position, where);
          EXPECT_EQ(row.market_maker, name) << where;
          EXPECT_TRUE(row.is_smart_depth);
        }
        // The row without a market maker, whose body is longer only by its numbers.
        const std::string plain = nul("12|1|7|" + std::string(position) + "|1|0|" + tail);
        MarketDepth plain_row;
        ASSERT_EQ(decode_depth_row(Frame{plain}, 200, plain_row), s.plain) << where;
        if (s.plain) expect_numbers(plain_row, s, position, where);
      }
    }
  }
}

}  // namespace
}  // namespace varnel::ibkr::wire
