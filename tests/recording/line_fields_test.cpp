// The line parser's plain-shape scanner against Boost.JSON alone: on every line, whatever shape
// it has, parse gives what parse_general gives (the same refusal, or the same keys with the same
// types and values, doubles to the bit).

#include "line_fields.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace varnel::recording {
namespace {

using namespace std::string_literals;

// What one parse of `line` kept, as text that two parses can be compared by.
std::string summary(LineFields& fields, const std::string& line, bool general) {
  // Both routes fill the same LineFields, so whatever the summary needs is copied out as text
  // before the caller parses again.
  const auto error = general ? fields.parse_general(line) : fields.parse(line);
  // The refusal's wording is part of the summary, so two parses that both refuse a line still
  // differ when their messages do.
  if (error) return "error: " + *error;
  std::string out;
  // Going by key number and not by place in the line gives both parses one order, whatever order
  // the line has its keys in.
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    // A key with nothing kept is left out, while a JSON null is written as "null", so the two
    // can't be confused.
    const Value* v = fields.find(static_cast<Key>(i));
    if (v == nullptr) continue;
    out += std::string(key_name(static_cast<Key>(i))) + "=";
    // The type's name goes in front of the value: 700 kept as int64 and 700 kept as uint64 give
    // different summaries.
    switch (v->type) {
      case Value::Type::String:
        out += "string:" + std::string(v->text);
        break;
      case Value::Type::Int64:
        out += "int64:" + std::to_string(v->int64);
        break;
      case Value::Type::Uint64:
        out += "uint64:" + std::to_string(v->uint64);
        break;
      case Value::Type::Double:
        // The bits are written because == would hide a difference: 0.0 gives 0 and -0.0 gives
        // 9223372036854775808, though the two compare equal.
        out += "double:" + std::to_string(std::bit_cast<std::uint64_t>(v->number));
        break;
      case Value::Type::Null:
        out += "null";
        break;
      case Value::Type::Bool:
        out += "bool";
        break;
      case Value::Type::Container:
        out += "container";
        break;
    }
    out += ';';
  }
  return out;
}

void expect_same(LineFields& fields, const std::string& line) {
  // Held as a string of its own, so the second parse into the same fields can't change it.
  const std::string general = summary(fields, line, true);
  EXPECT_EQ(summary(fields, line, false), general) << "line: " << line;
}

const std::string kDepth =
    R"({"kind":"depth","received_us":1797546786327090,"position":0,"operation":"insert",)"
    R"("side":"bid","price":65.85,"size":700,"market_maker":"IBEOS"})";

TEST(LineFields, EveryShapeParsesAsBoostJsonAlone) {
  // No expected results are listed: parse_general supplies them, so a line can be added here
  // without working out whether it is valid.
  const std::vector<std::string> lines = {
      kDepth,
      R"({"kind":"trade","received_us":5,"time":"22:33:07","price":65.86,"size":700,"exchange":"NASDAQ"})",
      R"({"kind":"health","received_us":5,"state":"stale","reason":"farm broken"})",
      R"({"kind":"header","format":"varnel-recording","version":1,"symbol":"ABAT","started_utc":"2026-12-17T22:33:05.025823Z","source":"varnel-tap 127.0.0.1:43247"})",
      R"({"kind":"trade","price":null,"size":-0,"time":"","exchange":"~ !#$%&'()*+,-./:;<=>?@[]^_`{|}"})",
      // Numbers at and past the plain shape's edges.
      R"({"price":-0.0,"size":0,"position":-7,"received_us":123456789012345})",
      R"({"price":0.1,"size":1234567890123456,"position":12345678901234567890})",
      R"({"price":1234567890.1234,"size":-123456789012345,"received_us":-1234567890123456})",
      R"({"price":0.30000000000000004,"size":9223372036854775807})",
      R"({"price":1e5})",
      R"({"price":1E-5})",
      R"({"price":1.5e3})",
      R"({"price":01})",
      R"({"price":1.})",
      R"({"price":.5})",
      R"({"price":-})",
      R"({"price":+1})",
      R"({"price":-01.5})",
      R"({"price":00})",
      R"({"price":0.0000000000001})",
      R"({"price":99999999999999.9})",
      R"({"price":1.7976931348623157e308})",
      // Strings the scanner leaves to Boost.JSON: escapes, UTF-8, bytes that are invalid there.
      R"({"market_maker":"a\"b","kind":"depth"})",
      R"({"market_maker":"a\\b"})",
      R"({"market_maker":"\u00e9"})",
      "{\"market_maker\":\"\xc3\xa9\"}",
      "{\"market_maker\":\"\xff\"}",
      "{\"market_maker\":\"a\x01\"}",
      "{\"market_maker\":\"a\x7f\"}",
      "{\"market_maker\":\"a\tb\"}",
      // Structure: whitespace, nesting, other literals, duplicates, unknown keys, garbage.
      R"({ "kind":"depth"})",
      R"({"kind" :"depth"})",
      R"({"kind":"depth" })",
      R"({"kind":"depth","venue":{"kind":"trade"},"flags":[1,{"price":2}]})",
      R"({"kind":"depth","ok":true,"no":false})",
      R"({"kind":"a","kind":"b"})",
      R"({"size":1,"size":"x"})",
      R"({"unknown":"x","kind":"depth","other":12.5})",
      R"({"kind":"depth"}x)",
      R"({"kind":"depth"},)",
      R"({"kind":"depth",})",
      R"({"kind":"depth")",
      R"({"kind":"depth)",
      R"({"kind")",
      R"({"kind":)",
      R"({"kind":nul})",
      R"({"kind":nullx})",
      R"({kind:"depth"})",
      R"({"kind":'depth'})",
      "{}",
      "[]",
      "null",
      "1",
      R"("kind")",
      "",
      "{",
      "}",
      R"({"":""})",
      R"({"kind":"depth"}{"kind":"trade"})",
      std::string("{\"kind\":\"de\0pth\"}", 17),
  };
  // One object serves every line, so a parse also runs on fields that an earlier line, accepted or
  // refused, has already used.
  LineFields fields;
  for (const auto& line : lines) expect_same(fields, line);
}

// The writer's lines with random prices, sizes and names, and the same lines with random bytes
// changed: whatever the scanner accepts, it must read as Boost.JSON does.
TEST(LineFields, RandomAndDamagedLinesParseAsBoostJsonAlone) {
  // The seed is fixed, so a failing line comes back when the same build runs again.
  std::mt19937_64 rng(20261217);
  const std::string alphabet = "0123456789.-+eE\"\\:,{}[] abcnul\x01\x7f\xc3\xa9\xff";
  // Leading zeros are possible, as in "042", which JSON does not allow as a number, so even lines
  // without damage include some to be refused.
  const auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  LineFields fields;
  for (int i = 0; i < 20000; ++i) {
    // Up to nine digits before the point and eight after it make 17 in all, more than a double can
    // always hold exactly, so rounding is compared too.
    std::string price = (rng() % 4 == 0 ? "-" : "") + digits(1 + static_cast<int>(rng() % 9));
    if (rng() % 4 != 0) price += "." + digits(1 + static_cast<int>(rng() % 8));
    std::string maker;
    // Up to seven characters from 0x20 to 0x7F, DEL included.
    for (int n = static_cast<int>(rng() % 8); n > 0; --n)
      maker += static_cast<char>(0x20 + rng() % 0x60);
    // A quote would end the string early and a backslash would start an escape, so such a name
    // becomes empty; the damage below can still bring either in.
    if (maker.find_first_of("\"\\") != std::string::npos) maker.clear();
    std::string line = R"({"kind":"depth","received_us":)" + digits(16) + R"(,"position":)" +
                       std::to_string(rng() % 10) +
                       R"(,"operation":"update","side":"ask","price":)" + price + R"(,"size":)" +
                       digits(1 + static_cast<int>(rng() % 6)) + R"(,"market_maker":")" + maker +
                       R"("})";
    expect_same(fields, line);
    // One to three bytes are overwritten in place: the length stays, and a draw may hit the same
    // spot twice or put back the byte already there.
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
      line[rng() % line.size()] = alphabet[rng() % alphabet.size()];
    }
    expect_same(fields, line);
  }
}

}  // namespace
}  // namespace varnel::recording
