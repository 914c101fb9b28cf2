#include "line_source.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "varnel/recording/reader.hpp"

namespace varnel::recording {
namespace {

// zlib's own buffer and the size of each read: large enough that a read costs little per line.
constexpr std::size_t kBlock = 256 * 1024;
// One line at its longest with its '\n', plus a block read after it.
constexpr std::size_t kCapacity = kMaxLineBytes + 1 + kBlock;

}  // namespace

LineSource::LineSource(std::string path) : path_(std::move(path)) {
  errno = 0;
  // "e": close on exec, so a program started later does not inherit the file.
  file_ = gzopen(path_.c_str(), "rbe");
  if (file_ == nullptr) {
    throw FileError(
        path_, 0,
        std::string("cannot open: ") + (errno != 0 ? std::strerror(errno) : "out of memory"));
  }
  gzbuffer(file_, kBlock);
  buffer_ = std::make_unique<char[]>(kCapacity);
}

LineSource::~LineSource() {
  if (file_ != nullptr) gzclose_r(file_);
}

void LineSource::fail_too_long() const {
  fail("line longer than " + std::to_string(kMaxLineBytes) + " bytes");
}

void LineSource::fail(std::string reason) const {
  throw FileError(path_, line_ + 1, std::move(reason));
}

std::optional<std::string_view> LineSource::next() {
  for (;;) {
    const char* start = buffer_.get() + begin_;
    const auto* newline =
        static_cast<const char*>(std::memchr(start + scanned_, '\n', end_ - begin_ - scanned_));
    if (newline != nullptr) {
      const std::string_view line(start, static_cast<std::size_t>(newline - start));
      if (line.size() > kMaxLineBytes) fail_too_long();
      begin_ += line.size() + 1;
      scanned_ = 0;
      ++line_;
      return line;
    }
    scanned_ = end_ - begin_;
    if (scanned_ > kMaxLineBytes) fail_too_long();
    if (!refill()) {
      if ((begin_ < end_ || stream_cut_) && !cut_) {
        cut_.emplace(path_, line_ + 1,
                     stream_cut_ ? "truncated gzip stream: unexpected end of file"
                                 : "truncated: the last line has no end of line");
      }
      begin_ = end_;  // the cut line is passed over
      scanned_ = 0;
      return std::nullopt;
    }
  }
}

bool LineSource::refill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const auto room = static_cast<unsigned>(kCapacity - end_);
  errno = 0;
  const int got = gzread(file_, buffer_.get() + end_, room);
  const int read_errno = errno;
  int code = Z_OK;
  std::string_view message = gzerror(file_, &code);
  if (got < 0 || (code != Z_OK && code != Z_BUF_ERROR)) {
    if (code == Z_ERRNO) fail(std::string("cannot read: ") + std::strerror(read_errno));
    // zlib puts the path in front of its message; ours is in front already.
    if (message.starts_with(path_) && message.substr(path_.size()).starts_with(": ")) {
      message.remove_prefix(path_.size() + 2);
    }
    fail("corrupt gzip stream: " + std::string(message));
  }
  if (got == 0) {
    // zlib reports a gzip stream cut short as the end of the file, with this code kept; what it
    // inflated up to the cut has come already.
    stream_cut_ = code == Z_BUF_ERROR;
    eof_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

}  // namespace varnel::recording
