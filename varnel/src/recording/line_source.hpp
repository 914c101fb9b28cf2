#pragma once
// The lines of a plain or gzip file (told by its content), one at a time, read in large blocks.
// Holds at most one block and one line: a line longer than kMaxLineBytes is refused as soon as
// that many bytes have come without an end of line.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct gzFile_s;

namespace varnel::recording {

class LineSource {
 public:
  // Throws FileError (line 0) when `path` cannot be opened.
  explicit LineSource(std::string path);
  ~LineSource();
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  // The next line without its '\n', valid until the next call; nothing at the end of the file.
  // Throws FileError naming the line being read: too long, no end of line at the end of the file,
  // a read error, or a gzip stream that stops short.
  std::optional<std::string_view> next();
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
  std::int64_t line_ = 0;
};

}  // namespace varnel::recording
