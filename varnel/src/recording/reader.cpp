/*
 * Reads a recording from its header to its end, one record per call. Each line goes from
 * LineSource through LineFields to the decoder, and must be decoded before the next is read, since
 * the parsed text may point into the line buffer. Errors in a line's content leave here as
 * FileError with path and line number.
 */
#include "varnel/recording/reader.hpp"

#include <utility>

#include "line_fields.hpp"
#include "line_source.hpp"
#include "record_decoder.hpp"

namespace varnel::recording {
namespace {

std::string describe(const std::string& path, std::int64_t line, const std::string& reason) {
  if (line == 0) return path + ": " + reason;
  return path + ':' + std::to_string(line) + ": " + reason;
}

}  // namespace

// The base is initialised first, so describe sees both strings before they are moved from.
FileError::FileError(std::string path, std::int64_t line, std::string reason)
    : std::runtime_error(describe(path, line, reason)),
      path_(std::move(path)),
      line_(line),
      reason_(std::move(reason)) {}

struct Reader::Impl {
  explicit Impl(const std::string& path) : source(path) {}

  [[noreturn]] void fail(std::string reason) const {
    throw FileError(source.path(), source.line(), std::move(reason));
  }

  LineSource source;
  LineFields fields;
  Header header;
  // Line of the header or the record last returned; source.line() also counts lines passed over
  // since.
  std::int64_t line = 0;
};

Reader::Reader(const std::string& path) : impl_(std::make_unique<Impl>(path)) {
  Impl& r = *impl_;
  const auto first = r.source.next();
  if (!first) {
    if (r.source.cut()) throw *r.source.cut();  // not even the header is whole
    throw FileError(path, 0, "empty file");
  }
  if (const auto error = r.fields.parse(*first)) {
    r.fail("not a varnel-recording file: the first line is not a JSON header (" + *error + ")");
  }
  // A LineError knows neither path nor line, so fail adds them.
  try {
    r.header = decode_header(r.fields);
  } catch (const LineError& e) {
    r.fail(e.what());
  }
  r.line = r.source.line();
}

Reader::~Reader() = default;

const Header& Reader::header() const noexcept {
  return impl_->header;
}
// next() does not throw for a cut, so this is what tells a truncated file from a whole one.
const std::optional<FileError>& Reader::cut() const noexcept {
  return impl_->source.cut();
}
std::int64_t Reader::line() const noexcept {
  return impl_->line;
}
const std::string& Reader::path() const noexcept {
  return impl_->source.path();
}

std::optional<Record> Reader::next() {
  Impl& r = *impl_;
  // One object returned from both paths, so that it is built in place.
  std::optional<Record> record(std::in_place);
  // A line of an unknown kind must still parse and have a string "kind"; it leaves `record`
  // untouched for the next turn.
  while (const auto text = r.source.next()) {
    if (const auto error = r.fields.parse(*text)) r.fail(*error);
    bool known = false;
    try {
      known = decode_record(r.fields, *record);
    } catch (const LineError& e) {
      r.fail(e.what());
    }
    if (known) {
      r.line = r.source.line();
      return record;
    }
  }
  // The optional was filled in advance, so it has to be emptied to mean the end.
  record.reset();
  return record;
}

}  // namespace varnel::recording
