#pragma once
// The lines of a plain or gzip file (told by its content), one at a time, read in large blocks.
// Holds at most one block and one line: a line longer than kMaxLineBytes is refused as soon as
// that many bytes have come without an end of line. A file whose end is cut (its last line without
// an end of line, a gzip stream that stops short) ends after its last whole line, the cut kept.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "varnel/recording/reader.hpp"

struct gzFile_s;

namespace varnel::recording {

class LineSource {
 public:
  // Throws FileError (line 0) when `path` cannot be opened.
  explicit LineSource(std::string path);
  ~LineSource();
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line without its '\n', valid until the next call; nothing at the end of the file,
  // or at its cut. Throws FileError naming the line being read: too long, a read error, or a
  // damaged gzip stream.
  std::optional<std::string_view> next();
  // Once next() has returned nothing: the cut that ended the file early, naming the line it cut
  // (one past the last whole line); nothing when the file ended whole.
  const std::optional<FileError>& cut() const noexcept { return cut_; }
  // The number of the line last returned (1-based; 0 before the first).
  std::int64_t line() const noexcept { return line_; }
  const std::string& path() const noexcept { return path_; }

 private:
  // Moves the unread bytes to the front and reads more after them; false at the end of the file.
  bool refill();
  [[noreturn]] void fail(std::string reason) const;
  [[noreturn]] void fail_too_long() const;

  std::string path_;
  gzFile_s* file_ = nullptr;  // zlib's; reads plain files as they are
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;    // first unread byte
  std::size_t scanned_ = 0;  // bytes from begin_ on known to hold no '\n'
  std::size_t end_ = 0;      // one past the last byte read
  bool eof_ = false;
  bool stream_cut_ = false;  // the gzip stream stops short
  std::int64_t line_ = 0;
  std::optional<FileError> cut_;
};

}  // namespace varnel::recording
