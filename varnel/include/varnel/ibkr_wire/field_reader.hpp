#pragma once
// Reads the NUL-terminated fields of one frame payload, in order, without copying or allocating.

#include <cstdint>
#include <limits>
#include <string_view>

#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {

// The first failure of a FieldReader. `value` views the payload: valid as long as the frame is.
struct FieldError {
  Errc code{};
  int field_index = -1;
  std::string_view value;
};

// Sticky-error reader: after the first failure every read returns a default value, reads nothing
// and keeps that first error, so a decoder reads all its fields and checks ok() once at the end.
// An empty field reads as 0 / false / "" (or as the unset value in the *_max variants), as the
// broker's own decoders do. Bytes after the last NUL are never a field: reading them is an
// `unterminated_field` error, leaving them unread is ignoring trailing data.
// The per-field reads are inline: they are the decode loop's inner loop.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload) noexcept : rest_(payload) {}

  bool ok() const noexcept { return error_.code == Errc{}; }
  const FieldError& error() const noexcept { return error_; }
  // Index of the next field to be read (the message id is field 0).
  int index() const noexcept { return index_; }
  // True when no terminated field remains.
  bool at_end() const noexcept;
  // Fields not yet read (terminated ones only). Scans the rest of the payload.
  int remaining() const noexcept;

  std::string_view read_string() noexcept;
  int read_int() noexcept;
  int read_int_max() noexcept;  // empty -> kUnsetInteger
  std::int64_t read_int64() noexcept;
  bool read_bool() noexcept;  // any non-zero integer is true
  // Java notation: `10.01`, `0.0`, `1.0E-4`, `Infinity`, `-Infinity`, `NaN`; locale-independent.
  double read_double() noexcept;
  double read_double_max() noexcept;  // empty -> kUnsetDouble
  // A size: plain decimal text; empty and the broker's unset spellings give kUnsetDecimal.
  double read_decimal() noexcept;
  // Reads the next field only if it is a plain decimal integer that fits: true and `out` set;
  // otherwise false, nothing read and no error recorded (the caller decides what is wrong).
  bool try_read_int(int& out) noexcept { return ok() && take_plain_integer(out); }
  void skip(int count = 1) noexcept {
    std::string_view field;
    for (int i = 0; i < count && next(field); ++i) {
    }
  }

  // Records a failure at the field just read (or the next one when nothing was read yet).
  void fail(Errc code, std::string_view value) noexcept;

 private:
  bool next(std::string_view& field) noexcept;
  void fail_at_end() noexcept;
  // One pass over a plain field ([-]digits, or [-]digits.digits for numbers, then the NUL):
  // parse and consume it. False, consuming nothing, for anything else (the slow path decides).
  template <class Int>
  bool take_plain_integer(Int& out) noexcept;
  bool take_plain_number(double& out, std::size_t max_length) noexcept;

  std::string_view rest_;
  int index_ = 0;
  FieldError error_;
};

// Parses one whole field, for callers that hold a field outside a reader. False on any stray byte.
bool parse_int(std::string_view text, int& out) noexcept;
bool parse_int64(std::string_view text, std::int64_t& out) noexcept;
bool parse_double(std::string_view text, double& out) noexcept;   // "" is not a number here
bool parse_decimal(std::string_view text, double& out) noexcept;  // "" and unset forms -> kUnsetDecimal

namespace detail {

// [-]digits that fit in Int; nothing else.
template <class Int>
inline bool parse_integer_fast(std::string_view text, Int& out) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  p += negative ? 1 : 0;
  if (p == end || end - p > 19) return false;  // 19 digits cannot overflow 64 bits unsigned
  std::uint64_t value = 0;
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
  if (value > limit) return false;
  out = static_cast<Int>(negative ? 0 - value : value);  // modular, so INT_MIN works
  return true;
}

// Plain [-]digits[.digits] that a double holds exactly (at most 2^53 as an integer, at most 22
// fraction digits): one correctly rounded division. Anything else -> false, for the full parser.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool parse_double_fast(std::string_view text, double& out) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  p += negative ? 1 : 0;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = -1;  // digits after the point; -1 = no point yet
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit <= 9) {
      if (++digits > 19) return false;
      mantissa = mantissa * 10 + digit;
      fraction += fraction >= 0 ? 1 : 0;
    } else if (*p == '.' && fraction < 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  if (digits == 0 || mantissa > (std::uint64_t{1} << 53) || fraction > 22) return false;
  double value = static_cast<double>(mantissa);
  if (fraction > 0) value /= kPow10[fraction];
  out = negative ? -value : value;
  return true;
}

}  // namespace detail

template <class Int>
inline bool FieldReader::take_plain_integer(Int& out) noexcept {
  const char* const begin = rest_.data();
  const char* const end = begin + rest_.size();
  const bool negative = begin != end && *begin == '-';
  const char* const digits = begin + (negative ? 1 : 0);
  const char* p = digits;
  std::uint64_t value = 0;
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
  if (p == end || *p != '\0' || p == digits || p - digits > 19 || value > limit) return false;
  out = static_cast<Int>(negative ? 0 - value : value);
  rest_ = std::string_view(p + 1, static_cast<std::size_t>(end - p - 1));
  ++index_;
  return true;
}

inline bool FieldReader::take_plain_number(double& out, std::size_t max_length) noexcept {
  // Same rule as detail::parse_double_fast, parsed while looking for the NUL.
  const char* const begin = rest_.data();
  const char* const end = begin + rest_.size();
  const bool negative = begin != end && *begin == '-';
  const char* p = begin + (negative ? 1 : 0);
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = -1;
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit <= 9) {
      mantissa = mantissa * 10 + digit;
      ++digits;
      fraction += fraction >= 0 ? 1 : 0;
    } else if (*p == '.' && fraction < 0) {
      fraction = 0;
    } else {
      break;
    }
  }
  if (p == end || *p != '\0' || digits == 0 || digits > 19 ||
      mantissa > (std::uint64_t{1} << 53) || fraction > 22 ||
      static_cast<std::size_t>(p - begin) > max_length) {
    return false;
  }
  double value = static_cast<double>(mantissa);
  if (fraction > 0) value /= detail::kPow10[fraction];
  out = negative ? -value : value;
  rest_ = std::string_view(p + 1, static_cast<std::size_t>(end - p - 1));
  ++index_;
  return true;
}

inline bool FieldReader::next(std::string_view& field) noexcept {
  if (!ok()) return false;
  // Fields are short: a plain scan beats a memchr call per field.
  const char* const begin = rest_.data();
  const std::size_t size = rest_.size();
  std::size_t i = 0;
  for (; i < size; ++i) {
    if (begin[i] == '\0') {
      field = std::string_view(begin, i);
      rest_ = std::string_view(begin + i + 1, size - i - 1);
      ++index_;
      return true;
    }
  }
  fail_at_end();
  return false;
}

inline std::string_view FieldReader::read_string() noexcept {
  std::string_view field;
  return next(field) ? field : std::string_view{};
}

inline int FieldReader::read_int() noexcept {
  std::string_view field;
  int value = 0;
  if (ok() && take_plain_integer(value)) return value;
  if (!next(field) || field.empty()) return 0;
  if (!detail::parse_integer_fast(field, value)) fail(Errc::bad_integer, field);
  return value;
}

inline int FieldReader::read_int_max() noexcept {
  std::string_view field;
  int value = 0;
  if (!next(field)) return 0;
  if (field.empty()) return kUnsetInteger;
  if (!detail::parse_integer_fast(field, value)) fail(Errc::bad_integer, field);
  return value;
}

inline std::int64_t FieldReader::read_int64() noexcept {
  std::string_view field;
  std::int64_t value = 0;
  if (ok() && take_plain_integer(value)) return value;
  if (!next(field) || field.empty()) return 0;
  if (!detail::parse_integer_fast(field, value)) fail(Errc::bad_integer, field);
  return value;
}

inline bool FieldReader::read_bool() noexcept {
  std::string_view field;
  int value = 0;
  if (ok() && take_plain_integer(value)) return value != 0;
  if (!next(field) || field.empty()) return false;
  if (!detail::parse_integer_fast(field, value)) fail(Errc::bad_boolean, field);
  return value != 0;
}

inline double FieldReader::read_double() noexcept {
  std::string_view field;
  double value = 0;
  if (ok() && take_plain_number(value, 24)) return value;
  if (!next(field) || field.empty()) return 0;
  if (!detail::parse_double_fast(field, value) && !parse_double(field, value)) {
    fail(Errc::bad_double, field);
    return 0;
  }
  return value;
}

inline double FieldReader::read_double_max() noexcept {
  std::string_view field;
  double value = 0;
  if (!next(field)) return 0;
  if (field.empty()) return kUnsetDouble;
  if (!detail::parse_double_fast(field, value) && !parse_double(field, value)) {
    fail(Errc::bad_double, field);
    return 0;
  }
  return value;
}

inline double FieldReader::read_decimal() noexcept {
  std::string_view field;
  double value = 0;
  // Short plain sizes take the fast path; empty, the unset spellings (10+ characters) and
  // anything unusual go through parse_decimal.
  if (ok() && take_plain_number(value, 9)) return value;
  if (!next(field)) return 0;
  if (!parse_decimal(field, value)) {
    fail(Errc::bad_decimal, field);
    return 0;
  }
  return value;
}

}  // namespace varnel::ibkr::wire
