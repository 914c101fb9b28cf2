#pragma once
// The one parser of plainly spelled numbers, shared by FieldReader and the depth-row fast path:
// "[-]digits" into an integer type, "[-]digits[.digits]" exactly into a double. It declines
// everything else (exponents, words, unset spellings, too many digits) without side effects;
// the full parsers of field_reader.cpp decide those. Forced inline: this is the inner loop of
// every decode, and the callers' two pointers must stay in registers across it.

#include <bit>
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

// The same parser's word route, for a field whose place is already known (the depth rows'
// fields, found all at once): the field's `length` characters sit in the low bytes of `word`,
// first character lowest, as a little-endian load gives them; the bytes above are anything.
// Unsigned spellings of 1..8 characters only; false for the rest, which the loops above read.
// What it takes it reads as they do, bit for bit, with no loop or branch per character.

inline constexpr std::uint64_t kEachByte = 0x0101010101010101;

// Flags (0x80) the bytes of `t`, characters xor '0', that are not digits (above 9). A carry
// leaves only a flagged byte, so every flag up to the first one set is exact.
[[gnu::always_inline]] inline std::uint64_t non_digits(std::uint64_t t) noexcept {
  return ((t + kEachByte * 0x76) | t) & (kEachByte * 0x80);
}

// The value of the `n` (1..8) digits in the low bytes of `t`, the first the most significant:
// moved to the top, so the bytes below read as leading zeros, then summed in pairs, fours,
// eights.
[[gnu::always_inline]] inline std::uint64_t digits_value(std::uint64_t t, unsigned n) noexcept {
  t <<= 64 - 8 * n;
  t = t * 10 + (t >> 8);
  constexpr std::uint64_t kPairs = 0x000000FF000000FF;
  return ((t & kPairs) * (100 + (1000000ULL << 32)) +
          ((t >> 16) & kPairs) * (1 + (10000ULL << 32))) >>
         32;
}

// The low `n` (1..8) bytes.
[[gnu::always_inline]] inline std::uint64_t low_bytes(unsigned n) noexcept {
  return ~std::uint64_t{0} >> (64 - 8 * n);
}

// "digits", as scan_integer reads it.
template <class Int>
[[gnu::always_inline]] inline bool word_integer(std::uint64_t word, unsigned length,
                                                Int& out) noexcept {
  static_assert(std::numeric_limits<Int>::max() >= 99'999'999, "eight digits must fit");
  if (length - 1 >= 8) return false;
  const std::uint64_t t = word ^ (kEachByte * '0');
  if ((non_digits(t) & low_bytes(length)) != 0) return false;
  out = static_cast<Int>(digits_value(t, length));
  return true;
}

// "digits[.digits]", as scan_number reads it.
[[gnu::always_inline]] inline bool word_number(std::uint64_t word, unsigned length,
                                               double& out) noexcept {
  if (length - 1 >= 8) return false;
  std::uint64_t t = word ^ (kEachByte * '0');
  const std::uint64_t others = non_digits(t) & low_bytes(length);
  unsigned digits = length;
  unsigned fraction = 0;
  if (others != 0) {
    // One point and nothing else; the digits close up over it. A point leaves no carry, so the
    // flags above it are exact too.
    const auto at = static_cast<unsigned>(std::countr_zero(others)) / 8;
    if ((others & (others - 1)) != 0 || ((word >> (8 * at)) & 0xFF) != '.' || length == 1) {
      return false;
    }
    const std::uint64_t below = (std::uint64_t{1} << (8 * at)) - 1;
    t = (t & below) | ((t >> 8) & ~below);
    digits = length - 1;
    fraction = length - 1 - at;
  }
  const auto value = static_cast<double>(digits_value(t, digits));
  out = fraction > 0 ? value / kPow10[fraction] : value;
  return true;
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
