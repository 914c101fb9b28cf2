#pragma once
// Appends one framed message (length prefix + NUL-terminated fields) to a byte string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "varnel/ibkr_wire/error.hpp"

namespace varnel::ibkr::wire {

// How strings are checked before they go on the wire.
enum class StringRule {
  // Requests (client -> server): printable ASCII plus TAB, LF, CR only, as the broker's clients
  // enforce; anything else is refused rather than sent.
  AsciiPrintable,
  // Replies (server -> client): any bytes except NUL (which would split the field).
  NoNul,
};

// Usage: construct on an output string (writes a placeholder length), write the fields in order,
// then finish(). finish() patches the length, or on any refused value removes everything this
// writer appended and returns the first error. Also sticky: writes after a failure do nothing.
class FieldWriter {
 public:
  FieldWriter(std::string& out, StringRule rule, int message_id);
  ~FieldWriter();  // a writer never finished takes back what it appended
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  void write_string(std::string_view value);
  // Like write_string for server texts that the broker sends \uXXXX-escaped (ERR_MSG text,
  // longName): every non-ASCII character (UTF-8 in, Latin-1 for bytes that are not UTF-8) and
  // every control character except TAB/LF/CR becomes \uXXXX.
  void write_escaped_text(std::string_view value);
  void write_int(std::int64_t value);
  void write_bool(bool value);
  // Java's Double.toString notation: `10.01`, `0.0`, `1.0E-4`, `Infinity`,
  // `1.7976931348623157E308` for kUnsetDouble.
  void write_double(double value);
  // As write_double, but kUnsetDouble becomes an empty field (the request encoders' rule).
  void write_double_or_empty(double value);
  // A size: plain decimal without exponent, trailing zeros stripped; unset (NaN) or infinite -> "".
  void write_decimal(double value);
  void write_empty() { append_field({}); }

  [[nodiscard]] WireResult<void> finish();

 private:
  void write_raw(std::string_view value);
  // A field of our own making that cannot break the rule (the text of a number): not checked.
  void append_field(std::string_view value);

  std::string& out_;
  std::size_t start_;
  StringRule rule_;
  int message_id_;
  int index_ = 0;
  bool finished_ = false;
  WireError error_;
};

// Text helpers of the \uXXXX convention (server texts at v >= MIN_SERVER_VER_ENCODE_MSG_ASCII7).
// unescape_text() decodes \uXXXX (surrogate pairs joined, lone ones -> U+FFFD) and returns valid
// UTF-8: bytes that are not UTF-8 are taken as Latin-1, as the broker's texts may be.
std::string unescape_text(std::string_view text);
std::string escape_text(std::string_view text);

}  // namespace varnel::ibkr::wire
