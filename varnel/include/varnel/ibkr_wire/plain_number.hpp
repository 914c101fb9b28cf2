#pragma once
// The one parser of plainly spelled numbers, shared by FieldReader and the depth-row fast path:
// "[-]digits" into an integer type, "[-]digits[.digits]" exactly into a double. It declines
// everything else (exponents, words, unset spellings, too many digits) without side effects;
// the full parsers of field_reader.cpp decide those. Forced inline: this is the inner loop of
// every decode, and the callers' two pointers must stay in registers across it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace varnel::ibkr::wire::detail {

// A read position in a payload: the next byte and the end.
struct Cursor {
  const char* p;
  const char* end;
};

// 10^0 .. 10^19, each a double exactly.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// "[-]digits" from `p` up to the first byte that is not a digit, which it returns; nullptr when
// there are no digits or the value does not fit in Int. `out` is written only on success.
template <class Int>
[[gnu::always_inline]] inline const char* scan_integer(const char* p, const char* end,
                                                       Int& out) noexcept {
  const bool negative = p != end && *p == '-';
  p += negative ? 1 : 0;
  const char* const digits = p;
  std::uint64_t value = 0;
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) break;
    value = value * 10 + digit;  // wraps past 19 digits, which the count below refuses
  }
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
  if (p == digits || p - digits > 19 || value > limit) return nullptr;
  out = static_cast<Int>(negative ? 0 - value : value);  // modular, so the minimum works
  return p;
}

// "[-]digits[.digits]" from `p` up to the first byte that belongs to neither, which it returns,
// if a double holds the digits exactly (at most 19 of them, at most 2^53 as an integer): then
// one correctly rounded division by an exact power of ten gives the nearest double, the same as
// a full parser. nullptr otherwise. `out` is written only on success.
[[gnu::always_inline]] inline const char* scan_number(const char* p, const char* end,
                                                      double& out) noexcept {
  const bool negative = p != end && *p == '-';
  p += negative ? 1 : 0;
  const char* const start = p;
  const char* point = nullptr;
  std::uint64_t mantissa = 0;
  for (; p != end; ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit <= 9) {
      mantissa = mantissa * 10 + digit;  // wraps past 19 digits, refused below
    } else if (*p == '.' && point == nullptr) {
      point = p;
    } else {
      break;
    }
  }
  const std::ptrdiff_t digits = (p - start) - (point != nullptr ? 1 : 0);
  const std::ptrdiff_t fraction = point != nullptr ? p - point - 1 : 0;
  if (digits == 0 || digits > 19 || mantissa > (std::uint64_t{1} << 53)) return nullptr;
  double value = static_cast<double>(mantissa);
  if (fraction > 0) value /= kPow10[fraction];  // fraction <= digits <= 19
  out = negative ? -value : value;
  return p;
}

// One plain NUL-terminated field at c.p: parsed, and c moved past its NUL. False for anything
// else, with c and `out` untouched.
template <class Int>
[[gnu::always_inline]] inline bool take_int(Cursor& c, Int& out) noexcept {
  Int value = 0;
  const char* const stop = scan_integer(c.p, c.end, value);
  if (stop == nullptr || stop == c.end || *stop != '\0') return false;
  out = value;
  c.p = stop + 1;
  return true;
}

// The same for a number: a price or any other double.
[[gnu::always_inline]] inline bool take_double(Cursor& c, double& out) noexcept {
  double value = 0;
  const char* const stop = scan_number(c.p, c.end, value);
  if (stop == nullptr || stop == c.end || *stop != '\0') return false;
  out = value;
  c.p = stop + 1;
  return true;
}

// A size: the same, but at most 9 characters, so that the unset spellings ("2147483647" and
// longer) never match: they are not their face value.
[[gnu::always_inline]] inline bool take_decimal(Cursor& c, double& out) noexcept {
  double value = 0;
  const char* const stop = scan_number(c.p, c.end, value);
  if (stop == nullptr || stop == c.end || *stop != '\0' || stop - c.p > 9) return false;
  out = value;
  c.p = stop + 1;
  return true;
}

// One whole field held outside a reader: true only if all of `text` is the number.
template <class Int>
[[gnu::always_inline]] inline bool parse_integer_fast(std::string_view text, Int& out) noexcept {
  const char* const end = text.data() + text.size();
  Int value = 0;
  const char* const stop = scan_integer(text.data(), end, value);
  if (stop == nullptr || stop != end) return false;
  out = value;
  return true;
}

[[gnu::always_inline]] inline bool parse_double_fast(std::string_view text, double& out) noexcept {
  const char* const end = text.data() + text.size();
  double value = 0;
  const char* const stop = scan_number(text.data(), end, value);
  if (stop == nullptr || stop != end) return false;
  out = value;
  return true;
}

}  // namespace varnel::ibkr::wire::detail
