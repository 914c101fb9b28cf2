#pragma once
// Codec errors: an error_code in the codec's own category, plus where it happened.

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <string>
#include <type_traits>

namespace varnel::ibkr::wire {

enum class Errc {
  FrameTooLarge = 1,   // a length prefix (or an encoded payload) over kMaxFrameLength
  BadOpening,          // the client's opening does not start with "API\0"
  BadVersionRange,     // the opening's version text is not v<min>[..<max>][ <options>]
  EmptyMessage,        // a frame without any field
  BadMessageId,        // field 0 is not a decimal message id
  WrongMessageId,      // a decoder was handed a frame of another message
  TooFewFields,        // the message ended before its last required field
  UnterminatedField,   // bytes after the last NUL were read as a field
  BadInteger,          // not a decimal integer, or out of range
  BadBoolean,          // not an integer
  BadDouble,           // not a number in the broker's notation
  BadDecimal,          // not a decimal size
  UnsupportedVersion,  // the layout for this server version is not implemented
  InvalidCharacter,    // a string the protocol cannot carry (NUL, or non-printable in requests)
};

const boost::system::error_category& wire_category() noexcept;

inline boost::system::error_code make_error_code(Errc e) noexcept {
  return {static_cast<int>(e), wire_category()};
}

// A codec failure with its place: which message, which field (0 = message id), which value.
struct WireError {
  boost::system::error_code code;
  int message_id = -1;                 // -1 when unknown (framing, opening, unreadable id)
  const char* message_name = nullptr;  // the broker's name of the message, when known
  int field_index = -1;                // -1 when the error is not about one field
  std::string value;  // the offending text (shortened), or the bad length for framing errors

  // E.g. `MARKET_DEPTH_L2 (13) field 7: field is not a number: "1O.0"`.
  std::string message() const;
};

template <class T>
using WireResult = boost::system::result<T, WireError>;

// Lets WireResult<T>::value() throw boost::system::system_error carrying message().
[[noreturn]] void throw_exception_from_error(const WireError& e, const boost::source_location& loc);

}  // namespace varnel::ibkr::wire

template <>
struct boost::system::is_error_code_enum<varnel::ibkr::wire::Errc> : std::true_type {};
