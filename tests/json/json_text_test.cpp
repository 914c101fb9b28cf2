// JsonText: arbitrary text becomes one only when it is exactly one valid JSON value, and every
// JsonText, moved from or not, holds valid JSON.

#include "varnel/json/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "varnel/json/text_writer.hpp"

namespace varnel::json {
namespace {

using namespace std::string_literals;

TEST(JsonText, CheckedTakesExactlyOneValidValue) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"null", true},
      {" {\"a\":[1,-0.0,2e-5,\"\\u0000\"]}\n", true},
      {"\"\xE2\x80\xA8 \xF0\x9D\x84\x9E\"", true},
      {"18446744073709551616", true},  // out of every integer type, still JSON
      {"", false},
      {"   ", false},
      {"{\"a\":1", false},
      {"1 2", false},
      {"[1,]", false},
      {"{a:1}", false},
      {"'a'", false},
      {"NaN", false},
      {"\"\xFF\"", false},          // invalid UTF-8
      {"\"\xED\xA0\x80\"", false},  // an encoded surrogate
      {"\"a\nb\"", false},          // a raw control character in a string
      {"null\0"s, false},
      {"[1]\0alert(1)"s, false},  // nlohmann alone stops at the NUL and accepts
      {"alert(1)", false},
      {"[1]//", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto text = JsonText::checked(c.text);
    ASSERT_EQ(text.has_value(), c.valid);
    if (text) {
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(JsonText, MovedFromAndDefaultHoldNull) {
  EXPECT_EQ(JsonText(), "null");
  TextWriter writer;
  writer.begin_array().string("a").end_array();
  JsonText first = std::move(writer).finish();
  JsonText second = std::move(first);
  EXPECT_EQ(second, R"(["a"])");
  EXPECT_EQ(first, "null");  // NOLINT(bugprone-use-after-move): the point of the test
  first = std::move(second);
  EXPECT_EQ(first, R"(["a"])");
  EXPECT_EQ(second, "null");  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(nlohmann::json::accept(second.str()));
}

}  // namespace
}  // namespace varnel::json
