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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A row's body as it comes by the million, 16..48 bytes: its first `Count` fields' ends found
// at once with three 16-byte compares (so that no field's start waits for the one before), and
// each field read as one word (plain_number.hpp's word route). Anything else (a longer name, a
// sign, a longer number, fewer fields) is declined, and the loops below read the row.
template <int Count>
class WordFields {
 public:
  static constexpr std::size_t kMinBytes = 16;
  static constexpr std::size_t kMaxBytes = 48;

  // `n` in [kMinBytes, kMaxBytes].
  VARNEL_WIRE_INLINE WordFields(const char* p, std::size_t n) noexcept : p_(p), n_(n) {
    // `Count` marks past any body's end stand in for missing NULs: the bits are never all
    // clear, so each end is found without a test for none left, and a missing one lies past n.
    static_assert(kMaxBytes + Count <= 64);
    constexpr std::uint64_t kPastTheEnd = ~std::uint64_t{0} << (64 - Count);
    std::uint64_t nuls = nul_bits(p, n) | kPastTheEnd;
    for (unsigned& end : ends_) {
      end = static_cast<unsigned>(__builtin_ctzll(nuls));
      nuls &= nuls - 1;
    }
  }

  // The first `count` (<= Count) fields are all there.
  VARNEL_WIRE_INLINE bool has(int count) const noexcept { return ends_[count - 1] < n_; }

  VARNEL_WIRE_INLINE std::string_view text(int i) const noexcept {
    return std::string_view(p_ + start(i), ends_[i] - start(i));
  }
  template <class Int>
  VARNEL_WIRE_INLINE bool integer(int i, Int& out) const noexcept {
    const unsigned at = start(i);
    const unsigned length = ends_[i] - at;
    if (length == 1) {  // most are one digit: that byte alone, without the word's load and shift
      const auto digit = static_cast<unsigned>(static_cast<unsigned char>(p_[at])) - '0';
      out = static_cast<Int>(digit);
      return digit <= 9;
    }
    return word_integer(word(at), length, out);
  }
  VARNEL_WIRE_INLINE bool number(int i, double& out) const noexcept {
    return word_number(word(start(i)), ends_[i] - start(i), out);
  }

 private:
  VARNEL_WIRE_INLINE static std::uint64_t nul_bits(const char* p, std::size_t n) noexcept {
    // Three blocks that may overlap, the last one ending at n: overlapping bits agree.
    const std::size_t last = n - 16;
    const std::size_t middle = last < 16 ? last : 16;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto block = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))))
             << at;
    };
    return block(0) | block(middle) | block(last);
#else
    (void)middle;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < n; ++i) bits |= std::uint64_t{p[i] == '\0'} << i;
    return bits;
#endif
  }

  VARNEL_WIRE_INLINE unsigned start(int i) const noexcept {
    return i == 0 ? 0 : ends_[i - 1] + 1;
  }

  // The eight bytes from `at` on (`at` < n); near the end, those of the last eight, moved down.
  VARNEL_WIRE_INLINE std::uint64_t word(unsigned at) const noexcept {
    const std::size_t from = at + 8 <= n_ ? at : n_ - 8;
    std::uint64_t w;
    std::memcpy(&w, p_ + from, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w >> (8 * (at - from));
  }

  const char* p_;
  std::size_t n_;
  unsigned ends_[Count];
};

// The numbers both kinds of row have: the position (field 0), then the operation, side, price
// and size from field `first` on. Written to `m` only when all are of the word route's shape.
template <int Count, class Row>
VARNEL_WIRE_INLINE bool word_row_numbers(const WordFields<Count>& f, int first, Row& m) noexcept {
  int position = 0, operation = 0, side = 0;
  double price = 0, size = 0;
  // Each field is a few instructions: one test for all is cheaper than a branch apiece.
  const bool position_ok = f.integer(0, position);
  const bool operation_ok = f.integer(first, operation);
  const bool side_ok = f.integer(first + 1, side);
  const bool price_ok = f.number(first + 2, price);
  const bool size_ok = f.number(first + 3, size);
  if (!(position_ok & operation_ok & side_ok & price_ok & size_ok)) return false;
  m.position = position;
  m.operation = operation;
  m.side = side;
  m.price = price;
  m.size = size;
  return true;
}

// MARKET_DEPTH_L2's body through WordFields; false (and `m` untouched) when it is not of that
// shape.
VARNEL_WIRE_INLINE bool word_decode_body(Cursor c, int v, MarketDepthL2& m,
                                         std::string_view& market_maker) noexcept {
  const auto n = static_cast<std::size_t>(c.end - c.p);
  if (n < WordFields<7>::kMinBytes || n > WordFields<7>::kMaxBytes) return false;
  const bool with_smart = v >= MIN_SERVER_VER_SMART_DEPTH;
  const WordFields<7> f(c.p, n);
  if (!f.has(with_smart ? 7 : 6)) return false;
  int smart = 0;
  if ((with_smart && !f.integer(6, smart)) || !word_row_numbers(f, 2, m)) return false;
  market_maker = f.text(1);
  m.is_smart_depth = smart != 0;
  return true;
}

// MARKET_DEPTH's body the same way.
VARNEL_WIRE_INLINE bool word_decode_body(Cursor c, int /*v*/, MarketDepth& m) noexcept {
  const auto n = static_cast<std::size_t>(c.end - c.p);
  if (n < WordFields<5>::kMinBytes || n > WordFields<5>::kMaxBytes) return false;
  const WordFields<5> f(c.p, n);
  return f.has(5) && word_row_numbers(f, 1, m);
}

// MARKET_DEPTH_L2 after its head, all but the market maker, which `market_maker` views.
VARNEL_WIRE_INLINE bool fast_decode_body(Cursor c, int v, MarketDepthL2& m,
                                         std::string_view& market_maker) noexcept {
  if (word_decode_body(c, v, m, market_maker)) return true;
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
VARNEL_WIRE_INLINE bool fast_decode_body(Cursor c, int v, MarketDepth& m) noexcept {
  if (word_decode_body(c, v, m)) return true;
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
