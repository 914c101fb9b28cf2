/*
 * Turns the wire codec's error codes into readable text and into exceptions. The category supplies
 * one fixed phrase per code; WireError::message() puts the message's name, id and field in front
 * of it and the offending bytes behind. throw_exception_from_error throws that text together with
 * the code as a system_error.
 */
#include "varnel/ibkr_wire/error.hpp"

#include <fmt/format.h>

#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

namespace varnel::ibkr::wire {
namespace {

class WireCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "varnel.ibkr.wire"; }

  std::string message(int ev) const override {
    switch (static_cast<Errc>(ev)) {
      case Errc::FrameTooLarge:
        return "frame length over the 16 MiB - 1 limit";
      case Errc::BadOpening:
        return "opening does not start with API\\0";
      case Errc::BadVersionRange:
        return "version range is not v<min>..<max>";
      case Errc::EmptyMessage:
        return "message has no fields";
      case Errc::BadMessageId:
        return "message id is not an integer";
      case Errc::WrongMessageId:
        return "frame holds a different message";
      case Errc::TooFewFields:
        return "message has too few fields";
      case Errc::UnterminatedField:
        return "field is not NUL-terminated";
      case Errc::BadInteger:
        return "field is not an integer";
      case Errc::BadBoolean:
        return "field is not a boolean";
      case Errc::BadDouble:
        return "field is not a number";
      case Errc::BadDecimal:
        return "field is not a decimal size";
      case Errc::UnsupportedVersion:
        return "server version not supported for this message";
      case Errc::InvalidCharacter:
        return "string holds a character the protocol cannot carry";
    }
    // Reached by values that match no enumerator, since an error_code can carry any int.
    return "unknown wire codec error " + std::to_string(ev);
  }
};

// Peer bytes end up in log lines: show them printable and short.
std::string quoted(std::string_view value) {
  // The limit counts input bytes, not output: an unprintable byte grows to four characters, so 64
  // of them give 256.
  constexpr std::size_t kMax = 64;
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // Escaping the backslash keeps a literal \x00 in the value distinct from an escaped NUL byte.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  if (value.size() > kMax) out += "...";
  out += '"';
  return out;
}

}  // namespace

const boost::system::error_category& wire_category() noexcept {
  // Boost compares categories without an id by address, so this single instance must serve all
  // codes.
  static const WireCategory category;
  return category;
}

std::string WireError::message() const {
  std::string out;
  // A null name or negative id is left out. With name X, id 12 and field 3 the text starts "X (12)
  // field 3: ".
  if (message_name != nullptr && message_id >= 0) {
    out = fmt::format("{} ({}) ", message_name, message_id);
  } else if (message_name != nullptr) {
    out = fmt::format("{} ", message_name);
  } else if (message_id >= 0) {
    out = fmt::format("message {} ", message_id);
  }
  if (field_index >= 0) out += fmt::format("field {}: ", field_index);
  out += code.message();
  // An empty value is omitted, except for InvalidCharacter, which prints it as "".
  if (!value.empty() || code == Errc::InvalidCharacter) out += ": " + quoted(value);
  return out;
}

void throw_exception_from_error(const WireError& e, const boost::source_location& loc) {
  boost::throw_exception(boost::system::system_error(e.code, e.message()), loc);
}

}  // namespace varnel::ibkr::wire
