#include "varnel/logging/log_text.hpp"

#include <spdlog/details/log_msg.h>

#include <stdexcept>
#include <utility>

namespace varnel::ibkr {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

bool printable_ascii(unsigned char b) {
  return b >= 0x20 && b < 0x7f;
}

// The length of the printable ASCII run at the start of `text`.
std::size_t plain_prefix(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && printable_ascii(byte_at(text, i))) ++i;
  return i;
}

// A backslash is not doubled: the log is read by people and grep, never parsed back, so a
// literal "\x1b" a peer sent and an escaped ESC may look alike. What matters is that no byte
// reaches the terminal as a control.
void append_control(std::string& out, unsigned char b) {
  switch (b) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
  }
}

// The length of the well-formed UTF-8 sequence that starts at `i` (Unicode's table of
// well-formed byte sequences), or 0 with `bad` set to the length of its maximal ill-formed
// part, at least 1, which one U+FFFD replaces.
std::size_t sequence_at(std::string_view text, std::size_t i, std::size_t& bad) {
  const unsigned char lead = byte_at(text, i);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the second byte's range; later bytes are always 80..BF
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // below: overlong
    if (lead == 0xed) high = 0x9f;  // above: surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // below: overlong
    if (lead == 0xf4) high = 0x8f;  // above: past U+10FFFF
  } else {
    bad = 1;  // a continuation byte, C0/C1 (overlong two-byte forms), F5..FF
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool in_range =
        i + k < text.size() && (k == 1 ? byte_at(text, i + k) >= low && byte_at(text, i + k) <= high
                                       : (byte_at(text, i + k) & 0xc0) == 0x80);
    if (!in_range) {
      bad = k;
      return 0;
    }
  }
  return length;
}

void append_escaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = plain_prefix(text.substr(i));
    out.append(text, i, run);
    i += run;
    if (i == text.size()) break;
    const unsigned char b = byte_at(text, i);
    if (b < 0x80) {
      append_control(out, b);
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = sequence_at(text, i, bad);
    if (length == 0) {
      out += kReplacement;
      i += bad;
    } else if (length == 2 && b == 0xc2 && byte_at(text, i + 1) <= 0x9f) {
      // C1 controls: some terminals take U+009B as CSI and U+009D as OSC.
      const unsigned char c1 = byte_at(text, i + 1);
      out += "\\u00";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 0xf];
      i += 2;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
}

class EscapingSink final : public spdlog::sinks::sink {
 public:
  explicit EscapingSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {
    set_level(inner_->level());
  }

  void log(const spdlog::details::log_msg& msg) override {
    if (!inner_->should_log(msg.level)) return;
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    if (plain_for_log(payload)) {
      inner_->log(msg);
      return;
    }
    // Local to the call: concurrent messages never share a buffer.
    const std::string safe = escaped_for_log(payload);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(safe.data(), safe.size());
    inner_->log(copy);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  const std::shared_ptr<spdlog::sinks::sink> inner_;
};

}  // namespace

bool plain_for_log(std::string_view text) noexcept {
  return plain_prefix(text) == text.size();
}

std::string escaped_for_log(std::string_view text) {
  const std::size_t run = plain_prefix(text);
  if (run == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text, 0, run);
  append_escaped(out, text.substr(run));
  return out;
}

std::shared_ptr<spdlog::sinks::sink> escaping_sink(std::shared_ptr<spdlog::sinks::sink> inner) {
  if (inner == nullptr) throw std::invalid_argument("escaping_sink: no sink to write to");
  return std::make_shared<EscapingSink>(std::move(inner));
}

}  // namespace varnel::ibkr
