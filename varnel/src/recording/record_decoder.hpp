#pragma once
// A parsed line as a reader of format version 1 takes it: the header, or one record. Every key a
// kind needs is checked for presence and type; the reason for a refusal names the kind, the key
// and what was wrong.

#include <stdexcept>

#include "line_fields.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel::recording {

// A line that is a JSON object but not one this reader can take; the reader adds where it is.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws LineError unless the line is a header of this format and major version.
Header decode_header(const LineFields& fields);

// Puts the line's record into `record` and returns true; false, leaving it as it is, for a kind
// this reader does not know. Throws LineError for a known kind with a missing or mistyped key or
// an unknown value, and for a second header.
bool decode_record(const LineFields& fields, Record& record);

}  // namespace varnel::recording
