// The hints a status gives after TWS's words for a refused stream.

#include "refusal_hints.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnel_gui {
namespace {

// Each refusal met in practice has a hint that names what to do; others have none.
TEST(RefusalHints, TheRefusalsMetInPracticeSayWhatToDo) {
  const struct {
    int code;
    const char* says;
  } cases[] = {
      {200, "check it"},        {309, "close one"},       {354, "Client Portal"},
      {10089, "Client Portal"}, {10091, "Client Portal"}, {10092, "SMART depth needs a Level II"},
      {10168, "Client Portal"}, {10189, "elsewhere"},     {10190, "close one"},
  };
  for (const auto& c : cases) {
    const auto hint = refusal_hint(c.code);
    ASSERT_TRUE(hint) << c.code;
    EXPECT_NE(hint->find(c.says), std::string::npos) << c.code << ": " << *hint;
  }
  // Pauses, resets, notices and what the session answers by itself: nothing to add.
  for (const int code : {0, 316, 317, 322, 1100, 2103, 2152, 10090, 10197}) {
    EXPECT_FALSE(refusal_hint(code)) << code;
  }
}

TEST(RefusalHints, OnlyReasonsCarryingTwsCodeGetOne) {
  const struct {
    std::string reason;
    std::string expected;
  } cases[] = {
      {"TWS error 309: Max number (3) of market depth requests has been reached",
       "TWS error 309: Max number (3) of market depth requests has been reached \u2014 " +
           std::string(*refusal_hint(309))},
      {"TWS error 200: ", "TWS error 200:  \u2014 " + std::string(*refusal_hint(200))},
      {"TWS error 322: Duplicate ticker id", "TWS error 322: Duplicate ticker id"},
      {"TWS error 309 Max number", "TWS error 309 Max number"},
      {"TWS error : Max number", "TWS error : Max number"},
      {"TWS error 99999999999: x", "TWS error 99999999999: x"},  // beyond an int: no code
      {"connectivity lost", "connectivity lost"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(with_hint(c.reason), c.expected) << c.reason;
  const auto words = tws_words("TWS error 10092: Deep market data is not supported");
  ASSERT_TRUE(words);
  EXPECT_EQ(words->code, 10092);
  EXPECT_EQ(words->words, "Deep market data is not supported");
}

}  // namespace
}  // namespace varnel_gui
