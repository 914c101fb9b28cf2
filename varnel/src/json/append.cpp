// The free appenders of JSON pieces to a string.
#include "text_pieces.hpp"
#include "varnel/json/text_writer.hpp"

namespace varnel::json {
using namespace detail;

// Adds no quotes, so the caller can build one JSON string from several pieces. Each piece should
// hold whole UTF-8 characters: one split between two calls is replaced on both sides.
void append_escaped(std::string& out, std::string_view text) {
  append_with(out, [text](Buffer& b) { write_escaped(b, text); });
}

void append_string(std::string& out, std::string_view text) {
  if (text.size() > kBlock) {
    append_with(out, [text](Buffer& b) { write_string(b, text); });
    return;
  }
  // The stack piece takes the worst case for 512 input bytes: 6 * (512 + 3) + 2 = 3092 bytes, the
  // 2 being the quotes.
  append_small<room_for(kBlock) + 2>(out, [text](char* p) {
    *p++ = '"';
    escape_block(p, text, 0, text.size());
    *p++ = '"';
    return p;
  });
}

void append_number(std::string& out, double value) {
  append_small<kNumberRoom>(out, [value](char* p) { return number_text(p, value); });
}

void append_integer(std::string& out, std::int64_t value) {
  // Twenty bytes fit the longest 64-bit value, so to_chars cannot run out of room.
  append_small<kIntegerRoom>(
      out, [value](char* p) { return std::to_chars(p, p + kIntegerRoom, value).ptr; });
}

void append_integer(std::string& out, std::uint64_t value) {
  append_small<kIntegerRoom>(
      out, [value](char* p) { return std::to_chars(p, p + kIntegerRoom, value).ptr; });
}

}  // namespace varnel::json
