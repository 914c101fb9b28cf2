/*
 * Turns typed text into a stock symbol, or into an error message that quotes it. Surrounding
 * blanks are dropped first, then the characters and the length are checked, and last the letters
 * become upper case: " abat " gives "ABAT".
 */
#include "varnel/config/symbol.hpp"

#include <algorithm>

namespace varnel::config {

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";
// Enough of a text to recognise it; a pasted page does not become a page-long message.
constexpr std::size_t kQuotedBytes = 64;

bool printable_ascii(char c) {
  return c >= 0x20 && c <= 0x7e;
}

// Escapes quotes, backslashes and bytes outside printable ASCII, so the message stays on one line:
// a tab becomes \x09. The 64-byte limit counts input bytes, before escaping.
std::string quoted(std::string_view typed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (const char c : typed.substr(0, kQuotedBytes)) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (printable_ascii(c)) {
      text += c;
    } else {
      // Where char is signed, a byte from 0x80 up is negative and would index kHex out of bounds.
      const auto byte = static_cast<unsigned char>(c);
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    }
  }
  text += '"';
  if (typed.size() > kQuotedBytes) text += "...";
  return text;
}

}  // namespace

CheckedSymbol check_symbol(std::string_view typed) {
  const auto first = typed.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {{}, "Symbol cannot be empty"};
  const auto last = typed.find_last_not_of(kBlanks);
  const std::string_view core = typed.substr(first, last - first + 1);
  if (!std::all_of(core.begin(), core.end(), printable_ascii)) {
    return {{}, "Symbol " + quoted(typed) + " is not printable ASCII"};
  }
  if (core.size() > kMaxSymbolBytes) {
    return {{},
            "Symbol " + quoted(typed) + " is longer than " + std::to_string(kMaxSymbolBytes) +
                " bytes"};
  }
  std::string symbol(core);
  for (char& c : symbol) {
    // Plain ASCII arithmetic, so the locale has no effect.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return {std::move(symbol), {}};
}

}  // namespace varnel::config
