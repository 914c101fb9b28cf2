#include "varnel/ibkr_wire/field_reader.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

template <class Int>
bool parse_integer(std::string_view text, Int& out) noexcept {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc{} && ptr == end;
}

bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The broker writes decimal sizes' unset value in these spellings (besides an empty field).
constexpr std::string_view kUnsetSizeTexts[] = {"2147483647", "9223372036854775807",
                                               "-9223372036854775808", "1.7976931348623157E308"};

}  // namespace

bool parse_int(std::string_view text, int& out) noexcept { return parse_integer(text, out); }

bool parse_int64(std::string_view text, std::int64_t& out) noexcept {
  return parse_integer(text, out);
}

bool parse_double(std::string_view text, double& out) noexcept {
  if (text.empty()) return false;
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
  return ec == std::errc{} && ptr == end;
}

bool parse_decimal(std::string_view text, double& out) noexcept {
  if (text.empty()) {
    out = kUnsetDecimal;
    return true;
  }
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
  if (out == kUnsetDouble) out = kUnsetDecimal;
  return true;
}

bool FieldReader::next(std::string_view& field) noexcept {
  if (!ok()) return false;
  // Fields are short: a plain scan beats a memchr call per field.
  const char* begin = rest_.data();
  const std::size_t size = rest_.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (begin[i] == '\0') {
      field = std::string_view(begin, i);
      rest_.remove_prefix(i + 1);
      ++index_;
      return true;
    }
  }
  error_ = {size == 0 ? Errc::too_few_fields : Errc::unterminated_field, index_, rest_};
  return false;
}

void FieldReader::fail(Errc code, std::string_view value) noexcept {
  if (!ok()) return;
  error_ = {code, index_ > 0 ? index_ - 1 : 0, value};
}

bool FieldReader::at_end() const noexcept {
  return std::memchr(rest_.data(), '\0', rest_.size()) == nullptr;
}

int FieldReader::remaining() const noexcept {
  int count = 0;
  for (char c : rest_) count += c == '\0' ? 1 : 0;
  return count;
}

std::string_view FieldReader::read_string() noexcept {
  std::string_view field;
  return next(field) ? field : std::string_view{};
}

int FieldReader::read_int() noexcept {
  std::string_view field;
  int value = 0;
  if (!next(field) || field.empty()) return 0;
  if (!parse_integer(field, value)) {
    fail(Errc::bad_integer, field);
    return 0;
  }
  return value;
}

int FieldReader::read_int_max() noexcept {
  std::string_view field;
  int value = 0;
  if (!next(field)) return 0;
  if (field.empty()) return kUnsetInteger;
  if (!parse_integer(field, value)) {
    fail(Errc::bad_integer, field);
    return 0;
  }
  return value;
}

std::int64_t FieldReader::read_int64() noexcept {
  std::string_view field;
  std::int64_t value = 0;
  if (!next(field) || field.empty()) return 0;
  if (!parse_integer(field, value)) {
    fail(Errc::bad_integer, field);
    return 0;
  }
  return value;
}

bool FieldReader::read_bool() noexcept {
  std::string_view field;
  int value = 0;
  if (!next(field) || field.empty()) return false;
  if (!parse_integer(field, value)) {
    fail(Errc::bad_boolean, field);
    return false;
  }
  return value != 0;
}

double FieldReader::read_double() noexcept {
  std::string_view field;
  double value = 0;
  if (!next(field) || field.empty()) return 0;
  if (!parse_double(field, value)) {
    fail(Errc::bad_double, field);
    return 0;
  }
  return value;
}

double FieldReader::read_double_max() noexcept {
  std::string_view field;
  double value = 0;
  if (!next(field)) return 0;
  if (field.empty()) return kUnsetDouble;
  if (!parse_double(field, value)) {
    fail(Errc::bad_double, field);
    return 0;
  }
  return value;
}

double FieldReader::read_decimal() noexcept {
  std::string_view field;
  double value = 0;
  if (!next(field)) return 0;
  if (!parse_decimal(field, value)) {
    fail(Errc::bad_decimal, field);
    return 0;
  }
  return value;
}

void FieldReader::skip(int count) noexcept {
  std::string_view field;
  for (int i = 0; i < count && next(field); ++i) {
  }
}

}  // namespace varnel::ibkr::wire
