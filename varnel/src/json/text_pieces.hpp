#pragma once
// The pieces of JSON text both the free appenders and TextWriter write with: strings escaped (and
// ill-formed UTF-8 replaced), numbers as nlohmann writes them, integers. Inline, as the writer's
// calls must stay cheap; internal to the module.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace varnel::json::detail {

using namespace std::string_view_literals;

// Length of the UTF-8 unit that starts `text` (which is not empty and starts with a byte >= 0x80),
// and whether it is one well-formed character. When it is not, the length is that of its maximal
// ill-formed prefix: the lead byte and the continuation bytes that were still acceptable. The byte
// that broke the sequence starts the next unit. Byte ranges as in Unicode's table of well-formed
// UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
struct Utf8Unit {
  std::size_t length;
  bool valid;
};

inline Utf8Unit utf8_unit(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};  // a continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t i = 1; i <= continuations; ++i) {
    if (i == text.size()) return {i, false};  // cut short by the end of the text
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < low || byte > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

// What a byte needs in a JSON string: nothing, an escape, or a look at its UTF-8 unit.
enum ByteClass : std::uint8_t { kPlain, kEscape, kMultibyte };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> classes{};
  for (std::size_t b = 0; b < classes.size(); ++b) {
    classes[b] = b < 0x20 || b == '"' || b == '\\' ? kEscape : b >= 0x80 ? kMultibyte : kPlain;
  }
  return classes;
}();

// Writing at the end of a string without std::string's checks per piece: room() makes the string
// long enough for n more bytes (the bytes past the written length are scratch), commit() moves
// the written length, done() cuts the string back to it.
class Buffer {
 public:
  Buffer(std::string& text, std::size_t& length) : text_(text), length_(length) {}

  char* room(std::size_t n) {
    if (text_.size() - length_ < n) {
      // Capacity grows geometrically; the length only by what is asked, so appending to a long
      // string never fills more than the piece's own room.
      const std::size_t need = length_ + n;
      if (need > text_.capacity()) text_.reserve(std::max(need, 2 * text_.capacity()));
      text_.resize(need);
    }
    return text_.data() + length_;
  }
  void commit(const char* end) { length_ = static_cast<std::size_t>(end - text_.data()); }
  void done() { text_.resize(length_); }

 private:
  std::string& text_;
  std::size_t& length_;
};

inline char* write_escape(char* p, unsigned char byte) {
  *p++ = '\\';
  switch (byte) {
    case '\b':
      *p++ = 'b';
      return p;
    case '\t':
      *p++ = 't';
      return p;
    case '\n':
      *p++ = 'n';
      return p;
    case '\f':
      *p++ = 'f';
      return p;
    case '\r':
      *p++ = 'r';
      return p;
    case '"':
    case '\\':
      *p++ = static_cast<char>(byte);
      return p;
    default:
      break;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  *p++ = 'u';
  *p++ = '0';
  *p++ = '0';
  *p++ = kHex[byte >> 4];
  *p++ = kHex[byte & 0xF];
  return p;
}

// Output room one block of input may need: six bytes a byte at most (\u0001), and a last UTF-8
// unit that runs up to three bytes past the block.
constexpr std::size_t kBlock = 512;
constexpr std::size_t room_for(std::size_t bytes) {
  return 6 * (bytes + 3);
}

// Escapes `text` unit by unit from `i` until `stop` or just past it, at `p`, which has
// room_for(stop - i) bytes. Returns where the input stopped; `p` ends after the output.
inline std::size_t escape_block(char*& p, std::string_view text, std::size_t i, std::size_t stop) {
  while (i < stop) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto kind = kByteClass[byte];
    if (kind == kPlain) [[likely]] {
      *p++ = static_cast<char>(byte);
      ++i;
      continue;
    }
    switch (kind) {
      case kEscape:
        p = write_escape(p, byte);
        ++i;
        break;
      default: {
        const auto unit = utf8_unit(text.substr(i));
        if (unit.valid) {
          std::memcpy(p, text.data() + i, unit.length);
          p += unit.length;
        } else {
          std::memcpy(p, "\xEF\xBF\xBD", 3);
          p += 3;
        }
        i += unit.length;
        break;
      }
    }
  }
  return i;
}

inline void write_escaped(Buffer& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t stop = std::min(text.size(), i + kBlock);
    char* p = out.room(room_for(stop - i));
    i = escape_block(p, text, i, stop);
    out.commit(p);
  }
}

inline void write_string(Buffer& out, std::string_view text) {
  if (text.size() <= kBlock) {
    char* p = out.room(room_for(text.size()) + 2);
    *p++ = '"';
    escape_block(p, text, 0, text.size());
    *p++ = '"';
    out.commit(p);
    return;
  }
  *out.room(1) = '"';
  out.commit(out.room(1) + 1);
  write_escaped(out, text);
  char* p = out.room(1);
  *p++ = '"';
  out.commit(p);
}

// nlohmann's to_chars needs the room of its own 64-byte buffer.
constexpr std::size_t kNumberRoom = 64;

// The text of `value` at `p`, which has kNumberRoom bytes; returns its end.
inline char* number_text(char* p, double value) {
  if (!std::isfinite(value)) {
    return std::copy_n("null", 4, p);
  }
  // nlohmann's own digit generation: its Grisu2 differs from a shortest-digits printer ({fmt},
  // std::to_chars) in about one random double in a thousand, and the texts must not change.
  return nlohmann::detail::to_chars(p, p + kNumberRoom, value);
}

inline void write_number(Buffer& out, double value) {
  char* p = out.room(kNumberRoom);
  out.commit(number_text(p, value));
}

constexpr std::size_t kIntegerRoom = 20;  // "-9223372036854775808", "18446744073709551615"

template <typename Integer>
inline void write_integer(Buffer& out, Integer value) {
  char* p = out.room(kIntegerRoom);
  out.commit(std::to_chars(p, p + kIntegerRoom, value).ptr);
}

inline void write_literal(Buffer& out, std::string_view text) {
  char* p = out.room(text.size());
  std::memcpy(p, text.data(), text.size());
  out.commit(p + text.size());
}

// One piece appended to `out` through a buffer over its end.
template <class Write>
inline void append_with(std::string& out, Write write) {
  std::size_t length = out.size();
  Buffer buffer(out, length);
  write(buffer);
  buffer.done();
}

// A piece of at most N bytes, written on the stack and appended once: the buffer over the
// string's end would fill the piece's whole room with zeros first, and then cut it back, for
// every piece of every line.
template <std::size_t N, class Write>
inline void append_small(std::string& out, Write write) {
  char piece[N];
  const char* end = write(piece);
  out.append(piece, static_cast<std::size_t>(end - piece));
}

}  // namespace varnel::json::detail
