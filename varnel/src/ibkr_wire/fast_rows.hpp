#pragma once
// Fast paths for the messages that arrive by the million (depth rows). They accept only
// the plain, well-formed shape of each field and work on two local pointers that stay in
// registers; on anything else they give up without side effects and the general FieldReader
// path decodes the frame (and reports exactly what is wrong). Numbers go through the parser
// FieldReader uses too (plain_number.hpp), so results are identical to that path.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "varnel/ibkr_wire/plain_number.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire::detail {

// Forced inline: a cursor that stays in registers is the point of this path, and the inliner
// otherwise keeps these as calls once several sit in one decoder.
#define VARNEL_WIRE_INLINE [[gnu::always_inline]] inline

VARNEL_WIRE_INLINE bool take_string(Cursor& c, std::string_view& out) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    // Names are short: the first NUL of one word, found without a branch per byte (exact for
    // the first zero byte; later ones may be misflagged, and only the first is used).
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    if (c.end - c.p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, c.p, sizeof word);
      if (const std::uint64_t zero = (word - kOnes) & ~word & (kOnes << 7); zero != 0) {
        const auto length = static_cast<std::size_t>(std::countr_zero(zero)) / 8;
        out = std::string_view(c.p, length);
        c.p += length + 1;
        return true;
      }
    }
  }
  for (const char* p = c.p; p != c.end; ++p) {
    if (*p == '\0') {
      out = std::string_view(c.p, static_cast<std::size_t>(p - c.p));
      c.p = p + 1;
      return true;
    }
  }
  return false;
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

// The head of a depth row of kind `id`: message id, version, request id.
VARNEL_WIRE_INLINE bool take_depth_head(Cursor& c, int id, int& req_id) noexcept {
  int version = 0;
  return take_id(c, id) && take_int(c, version) && take_int(c, req_id);
}

// MARKET_DEPTH_L2 after its head, all but the market maker, which `market_maker` views.
VARNEL_WIRE_INLINE bool fast_decode_body(Cursor c, int v, MarketDepthL2& m,
                                         std::string_view& market_maker) noexcept {
  int smart = 0;
  const bool ok = take_int(c, m.position) && take_string(c, market_maker) &&
                  take_int(c, m.operation) && take_int(c, m.side) && take_double(c, m.price) &&
                  take_decimal(c, m.size) && (v < MIN_SERVER_VER_SMART_DEPTH || take_int(c, smart));
  if (!ok) return false;
  m.is_smart_depth = smart != 0;
  return true;
}

// MARKET_DEPTH_L2 after its head.
VARNEL_WIRE_INLINE bool fast_decode_body(Cursor c, int v, MarketDepthL2& m) {
  std::string_view market_maker;
  if (!fast_decode_body(c, v, m, market_maker)) return false;
  m.market_maker = market_maker;
  return true;
}

// MARKET_DEPTH after its head.
VARNEL_WIRE_INLINE bool fast_decode_body(Cursor c, int /*v*/, MarketDepth& m) noexcept {
  return take_int(c, m.position) && take_int(c, m.operation) && take_int(c, m.side) &&
         take_double(c, m.price) && take_decimal(c, m.size);
}

// MARKET_DEPTH_L2, whole payload.
inline bool fast_decode(std::string_view payload, int v, MarketDepthL2& m) {
  Cursor c{payload.data(), payload.data() + payload.size()};
  return take_depth_head(c, incoming::MARKET_DEPTH_L2, m.req_id) && fast_decode_body(c, v, m);
}

// MARKET_DEPTH, whole payload.
inline bool fast_decode(std::string_view payload, int v, MarketDepth& m) noexcept {
  Cursor c{payload.data(), payload.data() + payload.size()};
  return take_depth_head(c, incoming::MARKET_DEPTH, m.req_id) && fast_decode_body(c, v, m);
}

#undef VARNEL_WIRE_INLINE

}  // namespace varnel::ibkr::wire::detail
