#include "varnel/config/symbol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnel::config {
namespace {

TEST(CheckSymbol, ValidSymbolsAreTrimmedAndUpperCased) {
  const struct {
    std::string typed;
    std::string symbol;
  } cases[] = {
      {"abat", "ABAT"},
      {" brk b ", "BRK B"},  // a blank inside stays
      {"\t\r\n\v\fmsft \n", "MSFT"},
      {"Ab.c-1/x~!", "AB.C-1/X~!"},  // punctuation as it is
      {std::string(32, 'q'), std::string(32, 'Q')},
      {"  " + std::string(32, 'Z') + "  ", std::string(32, 'Z')},  // counted once trimmed
  };
  for (const auto& c : cases) {
    const CheckedSymbol checked = check_symbol(c.typed);
    EXPECT_TRUE(checked.valid()) << c.typed << ": " << checked.error;
    EXPECT_EQ(checked.symbol, c.symbol);
    EXPECT_EQ(checked.error, "");
  }
}

// The error names the text as given, every byte outside printable ASCII as \xHH, so neither a
// terminal nor the page's status line can be driven by it.
TEST(CheckSymbol, InvalidSymbolsSayWhyWithTheTextEscaped) {
  const struct {
    std::string typed;
    std::string error;
  } cases[] = {
      {"", "Symbol cannot be empty"},
      {"   ", "Symbol cannot be empty"},
      {"\t\n", "Symbol cannot be empty"},
      {"AB\xC3\x89", R"(Symbol "AB\xC3\x89" is not printable ASCII)"},
      {"AB\x1b[2J", R"(Symbol "AB\x1B[2J" is not printable ASCII)"},
      {"BRK\tB", R"(Symbol "BRK\x09B" is not printable ASCII)"},
      {"\x7f", R"(Symbol "\x7F" is not printable ASCII)"},
      {std::string("A\0B", 3), R"(Symbol "A\x00B" is not printable ASCII)"},
      {" a\"b\\ \xff", R"(Symbol " a\"b\\ \xFF" is not printable ASCII)"},
      {std::string(33, 'A'), "Symbol \"" + std::string(33, 'A') + "\" is longer than 32 bytes"},
      // A pasted page is named by its start.
      {std::string(5000, 'x'),
       "Symbol \"" + std::string(64, 'x') + "\"... is longer than 32 bytes"},
  };
  for (const auto& c : cases) {
    const CheckedSymbol checked = check_symbol(c.typed);
    EXPECT_FALSE(checked.valid()) << c.typed;
    EXPECT_EQ(checked.error, c.error);
    EXPECT_EQ(checked.symbol, "");
  }
}

}  // namespace
}  // namespace varnel::config
