#pragma once
// Where a recording's lines go: a file (compressed when its name ends in ".gz") or standard
// output ("-"). Writes whole blocks of lines; the first failure (a full disk, a closed pipe) is
// kept, said once by the caller, and every later write is dropped, so a program that records
// keeps running without its recording.
//
// Not thread-safe; one owner writes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::recording {

class Sink {
 public:
  // Opens `path` for writing (truncating it), or standard output for "-". Throws
  // std::runtime_error "cannot record to PATH: REASON" when it cannot be opened.
  static std::unique_ptr<Sink> open(const std::string& path);
  virtual ~Sink() = default;

  // Appends `lines` (whole lines). False once any write has failed; nothing is written then.
  virtual bool write(std::string_view lines) = 0;
  // Pushes what is buffered to the file (for a ".gz" file, a flush point that a reader can
  // decompress up to). False once any write has failed. Callers flush when they have caught up,
  // so a quiet stream appears line by line; a flush point per record of a live market costs a
  // ".gz" file some compression (about 5.6 times smaller than plain instead of 9.9), a flood
  // rarely catches up and keeps the full ratio.
  virtual bool flush() = 0;
  // Flushes and closes; a failure here is kept like a write's. Idempotent.
  virtual bool close() = 0;

  // Why writing failed ("cannot write PATH: REASON"); nothing while all is well.
  virtual const std::optional<std::string>& failure() const = 0;
  virtual const std::string& path() const = 0;
};

}  // namespace varnel::recording
