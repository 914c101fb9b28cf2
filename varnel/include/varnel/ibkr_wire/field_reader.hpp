#pragma once
// Reads the NUL-terminated fields of one frame payload, in order, without copying or allocating.

#include <cstdint>
#include <string_view>

#include "varnel/ibkr_wire/error.hpp"

namespace varnel::ibkr::wire {

// The first failure of a FieldReader. `value` views the payload: valid as long as the frame is.
struct FieldError {
  Errc code{};
  int field_index = -1;
  std::string_view value;
};

// Sticky-error reader: after the first failure every read returns a default value, reads nothing
// and keeps that first error, so a decoder reads all its fields and checks ok() once at the end.
// An empty field reads as 0 / false / "" (or as the unset value in the *_max variants), as the
// broker's own decoders do. Bytes after the last NUL are never a field: reading them is an
// `unterminated_field` error, leaving them unread is ignoring trailing data.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload) noexcept : rest_(payload) {}

  bool ok() const noexcept { return error_.code == Errc{}; }
  const FieldError& error() const noexcept { return error_; }
  // Index of the next field to be read (the message id is field 0).
  int index() const noexcept { return index_; }
  // True when no terminated field remains.
  bool at_end() const noexcept;
  // Fields not yet read (terminated ones only). Scans the rest of the payload.
  int remaining() const noexcept;

  std::string_view read_string() noexcept;
  int read_int() noexcept;
  int read_int_max() noexcept;  // empty -> kUnsetInteger
  std::int64_t read_int64() noexcept;
  bool read_bool() noexcept;  // any non-zero integer is true
  // Java notation: `10.01`, `0.0`, `1.0E-4`, `Infinity`, `-Infinity`, `NaN`; locale-independent.
  double read_double() noexcept;
  double read_double_max() noexcept;  // empty -> kUnsetDouble
  // A size: plain decimal text; empty and the broker's unset spellings give kUnsetDecimal.
  double read_decimal() noexcept;
  void skip(int count = 1) noexcept;

  // Records a failure at the field just read (or the next one when nothing was read yet).
  void fail(Errc code, std::string_view value) noexcept;

 private:
  bool next(std::string_view& field) noexcept;

  std::string_view rest_;
  int index_ = 0;
  FieldError error_;
};

// Parses one whole field, for callers that hold a field outside a reader. False on any stray byte.
bool parse_int(std::string_view text, int& out) noexcept;
bool parse_int64(std::string_view text, std::int64_t& out) noexcept;
bool parse_double(std::string_view text, double& out) noexcept;   // "" is not a number here
bool parse_decimal(std::string_view text, double& out) noexcept;  // "" and unset forms -> kUnsetDecimal

}  // namespace varnel::ibkr::wire
