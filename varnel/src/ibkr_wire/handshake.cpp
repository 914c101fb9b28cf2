/*
 * Writes and reads the two messages that open a connection. The client's hello is the four prefix
 * bytes, a big-endian length and a text such as "v100..176 options"; the server's reply is a
 * version number and a connection time, written as fields. Encoders append to the caller's string,
 * and take_client_hello consumes its input only once a whole, valid hello is there. The reply is
 * decoded from a frame that has already been cut out of the stream.
 */
#include "varnel/ibkr_wire/handshake.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "varnel/ibkr_wire/field_reader.hpp"
#include "varnel/ibkr_wire/field_writer.hpp"
#include "varnel/ibkr_wire/framer.hpp"

namespace varnel::ibkr::wire {
namespace {

constexpr std::string_view kApiPrefix{"API\0", 4};

WireError opening_error(Errc code, std::string value) {
  return WireError{make_error_code(code), -1, "opening", -1, std::move(value)};
}

// Reads a decimal at the front of `text`, advancing it.
bool take_number(std::string_view& text, int& out) noexcept {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || ptr == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
  return true;
}

bool parse_version_range(std::string_view text, ClientHello& hello) {
  // Without a space the whole text is the range and the options are empty; otherwise everything
  // after the first space is options, further spaces included.
  const std::size_t space = text.find(' ');
  std::string_view range = text.substr(0, space);
  hello.options =
      space == std::string_view::npos ? std::string{} : std::string(text.substr(space + 1));
  if (range.empty() || range.front() != 'v') return false;
  range.remove_prefix(1);
  // std::from_chars accepts a leading minus, so the sign has to be refused here. A number too
  // large for int fails inside take_number.
  if (range.empty() || range.front() == '-' || !take_number(range, hello.min_version)) return false;
  // A single version stands for a range of one: "v100" gives 100 and 100, while "v100..176"
  // overwrites the maximum below.
  hello.max_version = hello.min_version;
  if (range.starts_with("..")) {
    range.remove_prefix(2);
    if (range.empty() || range.front() == '-' || !take_number(range, hello.max_version)) {
      return false;
    }
  }
  // Text left after the numbers, as in "v100x", fails, and so does a reversed range such as
  // "v176..100".
  return range.empty() && hello.min_version <= hello.max_version;
}

}  // namespace

WireResult<void> encode_client_hello(std::string& out, const ClientHello& hello) {
  // fmt rather than string operator+: g++ 12 -O3 raises a false -Wrestrict on the latter.
  std::string text = fmt::format("v{}", hello.min_version);
  if (hello.max_version != hello.min_version) text += fmt::format("..{}", hello.max_version);
  if (!hello.options.empty()) text += fmt::format(" {}", hello.options);
  // Runs before anything is appended, so a refused hello leaves out unchanged. The range part
  // holds only printable characters, so the options are the text to report.
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return opening_error(Errc::InvalidCharacter, hello.options);
  }
  out += kApiPrefix;
  const auto length = static_cast<std::uint32_t>(text.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  out += text;
  return {};
}

WireResult<std::optional<ClientHello>> take_client_hello(std::string_view& bytes) {
  const std::size_t prefix = std::min(bytes.size(), kApiPrefix.size());
  // Compares only as much of the prefix as has arrived: "AP" matches and waits for more, while a
  // wrong first byte fails at once.
  if (bytes.substr(0, prefix) != kApiPrefix.substr(0, prefix)) {
    return opening_error(Errc::BadOpening, std::string(bytes.substr(0, kApiPrefix.size())));
  }
  std::string_view rest = bytes.substr(prefix);
  if (prefix < kApiPrefix.size()) return std::optional<ClientHello>{};
  auto frame = take_frame(rest);
  if (!frame) {
    WireError error = frame.error();
    error.message_name = "opening";
    return error;
  }
  if (!*frame) return std::optional<ClientHello>{};
  ClientHello hello;
  const std::string_view text = (*frame)->payload;
  if (!parse_version_range(text, hello)) {
    return opening_error(Errc::BadVersionRange, std::string(text));
  }
  // The caller's view moves only here, so an incomplete hello is read again from its prefix on the
  // next call.
  bytes = rest;
  return std::optional<ClientHello>{std::move(hello)};
}

WireResult<void> encode_handshake_reply(std::string& out, const HandshakeReply& reply) {
  FieldWriter writer(out, StringRule::NoNul, -1);
  writer.write_int(reply.server_version);
  writer.write_string(reply.connection_time);
  auto result = writer.finish();
  if (!result) {
    WireError error = result.error();
    error.message_name = "handshake reply";
    return error;
  }
  return {};
}

WireResult<HandshakeReply> decode_handshake_reply(Frame frame) {
  FieldReader reader(frame.payload);
  HandshakeReply reply;
  reply.server_version = reader.read_int();
  reply.connection_time = std::string(reader.read_string());
  if (!reader.ok()) {
    const FieldError& e = reader.error();
    return WireError{make_error_code(e.code), -1, "handshake reply", e.field_index,
                     std::string(e.value.substr(0, 64))};
  }
  return reply;
}

}  // namespace varnel::ibkr::wire
