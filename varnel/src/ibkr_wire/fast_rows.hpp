#pragma once
// Fast paths for the messages that arrive by the million (depth rows). They accept only
// the plain, well-formed shape of each field and work on two local pointers that stay in
// registers; on anything else they give up without side effects and the general FieldReader
// path decodes the frame (and reports exactly what is wrong). Results are identical to that path.

#include <cstdint>
#include <limits>
#include <string_view>

#include "varnel/ibkr_wire/field_reader.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire::detail {

// Forced inline: a cursor that stays in registers is the point of this path, and the inliner
// otherwise keeps these as calls once several sit in one decoder.
#define VARNEL_WIRE_INLINE [[gnu::always_inline]] inline

struct Cursor {
  const char* p;
  const char* end;
};

// A non-empty [-]digits field that fits in Int.
template <class Int>
VARNEL_WIRE_INLINE bool take_int(Cursor& c, Int& out) noexcept {
  const char* p = c.p;
  const bool negative = p != c.end && *p == '-';
  p += negative ? 1 : 0;
  const char* const digits = p;
  std::uint64_t value = 0;
  for (; p != c.end; ++p) {
    const auto digit = static_cast<unsigned>(*p - '0');
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + (negative ? 1 : 0);
  if (p == c.end || *p != '\0' || p == digits || p - digits > 19 || value > limit) return false;
  out = static_cast<Int>(negative ? 0 - value : value);
  c.p = p + 1;
  return true;
}

VARNEL_WIRE_INLINE bool take_string(Cursor& c, std::string_view& out) noexcept {
  for (const char* p = c.p; p != c.end; ++p) {
    if (*p == '\0') {
      out = std::string_view(c.p, static_cast<std::size_t>(p - c.p));
      c.p = p + 1;
      return true;
    }
  }
  return false;
}

// A plain [-]digits[.digits] field of at most `max_length` characters that a double holds
// exactly (see parse_double_fast). Sizes pass 9 so that the unset spellings never match.
VARNEL_WIRE_INLINE bool take_number(Cursor& c, double& out, std::ptrdiff_t max_length) noexcept {
  const char* p = c.p;
  const bool negative = p != c.end && *p == '-';
  p += negative ? 1 : 0;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = -1;
  for (; p != c.end; ++p) {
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
  if (p == c.end || *p != '\0' || digits == 0 || digits > 19 ||
      mantissa > (std::uint64_t{1} << 53) || fraction > 22 || p - c.p > max_length) {
    return false;
  }
  double value = static_cast<double>(mantissa);
  if (fraction > 0) value /= kPow10[fraction];
  out = negative ? -value : value;
  c.p = p + 1;
  return true;
}

VARNEL_WIRE_INLINE bool take_id(Cursor& c, int id) noexcept {
  int actual = 0;
  return take_int(c, actual) && actual == id;
}

// Messages without a fast path.
template <class Message>
bool fast_decode(std::string_view /*payload*/, int /*v*/, Message& /*m*/) noexcept {
  return false;
}

// MARKET_DEPTH_L2, whole payload.
inline bool fast_decode(std::string_view payload, int v, MarketDepthL2& m) {
  Cursor c{payload.data(), payload.data() + payload.size()};
  int version = 0;
  int smart = 0;
  std::string_view market_maker;
  const bool ok = take_id(c, incoming::MARKET_DEPTH_L2) && take_int(c, version) &&
                  take_int(c, m.req_id) && take_int(c, m.position) &&
                  take_string(c, market_maker) && take_int(c, m.operation) &&
                  take_int(c, m.side) && take_number(c, m.price, 24) &&
                  take_number(c, m.size, 9) &&
                  (v < MIN_SERVER_VER_SMART_DEPTH || take_int(c, smart));
  if (!ok) return false;
  m.is_smart_depth = smart != 0;
  m.market_maker = market_maker;
  return true;
}

// MARKET_DEPTH, whole payload.
inline bool fast_decode(std::string_view payload, int /*v*/, MarketDepth& m) noexcept {
  Cursor c{payload.data(), payload.data() + payload.size()};
  int version = 0;
  return take_id(c, incoming::MARKET_DEPTH) && take_int(c, version) && take_int(c, m.req_id) &&
         take_int(c, m.position) && take_int(c, m.operation) && take_int(c, m.side) &&
         take_number(c, m.price, 24) && take_number(c, m.size, 9);
}

#undef VARNEL_WIRE_INLINE

}  // namespace varnel::ibkr::wire::detail
