/*
 * Converts the text of single fields to numbers and holds FieldReader's error recording and its
 * counts of what is left. Integers go through the shared detail parser, while doubles and sizes
 * use from_chars and must consume the whole text.
 */
#include "varnel/ibkr_wire/field_reader.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

bool is_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The broker writes decimal sizes' unset value in these spellings (besides an empty field).
constexpr std::string_view kUnsetSizeTexts[] = {"2147483647", "9223372036854775807",
                                                "-9223372036854775808", "1.7976931348623157E308"};

}  // namespace

bool parse_int(std::string_view text, int& out) noexcept {
  return detail::parse_integer_fast(text, out);
}

bool parse_int64(std::string_view text, std::int64_t& out) noexcept {
  return detail::parse_integer_fast(text, out);
}

bool parse_double(std::string_view text, double& out) noexcept {
  if (text.empty()) return false;
  // Skips a minus sign so that the letter test below sees the first character after it.
  const std::size_t first = text.front() == '-' ? 1 : 0;
  const bool negative = first == 1;
  // from_chars would also take "inf", "nan(...)" and other spellings Java never writes.
  if (text.size() > first && is_letter(text[first])) {
    const std::string_view word = text.substr(first);
    if (word == "Infinity") {
      out = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
      return true;
    }
    if (word == "NaN" && !negative) {
      out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    return false;
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
  // Trailing characters and out-of-range values such as "1e400" are refused. On "1.5x" out is
  // already 1.5 although the result is false, so callers must check the result.
  return ec == std::errc{} && ptr == end;
}

bool parse_decimal(std::string_view text, double& out) noexcept {
  if (text.empty()) {
    out = kUnsetDecimal;
    return true;
  }
  // The shortest spelling in the table has ten characters, so shorter sizes skip the comparisons.
  if (text.size() >= 10) {
    for (std::string_view unset : kUnsetSizeTexts) {
      if (text == unset) {
        out = kUnsetDecimal;
        return true;
      }
    }
  }
  const std::size_t first = text.front() == '-' ? 1 : 0;
  if (text.size() > first && is_letter(text[first])) return false;  // no Infinity / NaN sizes
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
  if (ec != std::errc{} || ptr != end) return false;
  // Catches other spellings of the same value that the table does not list.
  if (out == kUnsetDouble) out = kUnsetDecimal;
  return true;
}

void FieldReader::fail_at_end() noexcept {
  // Leftover bytes mean a field began but its NUL never came; no bytes mean the field is absent.
  error_ = {rest_.empty() ? Errc::TooFewFields : Errc::UnterminatedField, index_, rest_};
}

void FieldReader::fail(Errc code, std::string_view value) noexcept {
  // The first error wins, so later failures cannot hide the cause.
  if (!ok()) return;
  // index_ has already moved past the field being blamed: at 3, the error names field 2.
  error_ = {code, index_ > 0 ? index_ - 1 : 0, value};
}

bool FieldReader::at_end() const noexcept {
  // A trailing piece without a NUL counts as the end too.
  return rest_.find('\0') == std::string_view::npos;
}

int FieldReader::remaining() const noexcept {
  int count = 0;
  // Counts terminators, so "a", NUL, "b" gives 1.
  for (char c : rest_) count += c == '\0' ? 1 : 0;
  return count;
}

}  // namespace varnel::ibkr::wire
