#pragma once
// Reads the NUL-terminated fields of one frame payload, in order, without copying or allocating.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/plain_number.hpp"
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
  bool try_read_int(int& out) noexcept { return ok() && take_plain<detail::take_int<int>>(out); }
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
  // One pass over a plainly spelled field with one of plain_number.hpp's take_* (the depth-row
  // fast path's own): parse and consume it. False, consuming nothing, when that declines the
  // field (the slow path decides).
  template <auto Take, class T>
  bool take_plain(T& out) noexcept;

  std::string_view rest_;
  int index_ = 0;
  FieldError error_;
};

// Parses one whole field, for callers that hold a field outside a reader. False on any stray byte.
bool parse_int(std::string_view text, int& out) noexcept;
bool parse_int64(std::string_view text, std::int64_t& out) noexcept;
bool parse_double(std::string_view text, double& out) noexcept;  // "" is not a number here
bool parse_decimal(std::string_view text,
                   double& out) noexcept;  // "" and unset forms -> kUnsetDecimal

template <auto Take, class T>
inline bool FieldReader::take_plain(T& out) noexcept {
  detail::Cursor c{rest_.data(), rest_.data() + rest_.size()};
  if (!Take(c, out)) return false;
  rest_ = std::string_view(c.p, static_cast<std::size_t>(c.end - c.p));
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
  if (ok() && take_plain<detail::take_int<int>>(value)) return value;
  if (!next(field) || field.empty()) return 0;
  if (!detail::parse_integer_fast(field, value)) fail(Errc::BadInteger, field);
  return value;
}

inline int FieldReader::read_int_max() noexcept {
  std::string_view field;
  int value = 0;
  if (!next(field)) return 0;
  if (field.empty()) return kUnsetInteger;
  if (!detail::parse_integer_fast(field, value)) fail(Errc::BadInteger, field);
  return value;
}

inline std::int64_t FieldReader::read_int64() noexcept {
  std::string_view field;
  std::int64_t value = 0;
  if (ok() && take_plain<detail::take_int<std::int64_t>>(value)) return value;
  if (!next(field) || field.empty()) return 0;
  if (!detail::parse_integer_fast(field, value)) fail(Errc::BadInteger, field);
  return value;
}

inline bool FieldReader::read_bool() noexcept {
  std::string_view field;
  int value = 0;
  if (ok() && take_plain<detail::take_int<int>>(value)) return value != 0;
  if (!next(field) || field.empty()) return false;
  if (!detail::parse_integer_fast(field, value)) fail(Errc::BadBoolean, field);
  return value != 0;
}

inline double FieldReader::read_double() noexcept {
  std::string_view field;
  double value = 0;
  if (ok() && take_plain<detail::take_double>(value)) return value;
  if (!next(field) || field.empty()) return 0;
  if (!detail::parse_double_fast(field, value) && !parse_double(field, value)) {
    fail(Errc::BadDouble, field);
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
    fail(Errc::BadDouble, field);
    return 0;
  }
  return value;
}

inline double FieldReader::read_decimal() noexcept {
  std::string_view field;
  double value = 0;
  // Short plain sizes take the fast path; empty, the unset spellings and anything unusual go
  // through parse_decimal.
  if (ok() && take_plain<detail::take_decimal>(value)) return value;
  if (!next(field)) return 0;
  if (!parse_decimal(field, value)) {
    fail(Errc::BadDecimal, field);
    return 0;
  }
  return value;
}

}  // namespace varnel::ibkr::wire
