#pragma once
// A file descriptor that is written whole (short writes continued, EINTR retried) and keeps its
// first failure: after it, nothing more is written.
//
// Opening never waits: a FIFO that nobody has opened for reading yet is opened at the first
// write, which waits there for a reader (writers that must not stall write on a thread of their
// own). Writes block as usual.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::recording {

class FileOutput {
 public:
  // Opens `path` for writing, truncating it, or takes standard output for "-". Throws
  // std::runtime_error "cannot record to PATH: REASON" when it cannot be opened. With
  // `cut_back`, a write that fails is cut off again where the file is a regular one, so the file
  // ends where the last whole write() ended (its callers write whole lines).
  explicit FileOutput(std::string path, bool cut_back = false);
  ~FileOutput();  // closes the file (never standard output)
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // False, writing nothing, once anything has failed.
  bool write(std::string_view bytes);
  // Keeps "cannot write PATH: REASON" unless a failure is kept already.
  void fail(std::string_view reason);
  // Closes the file; a failure to close is kept like a write's. False once anything has failed.
  bool close();

  bool ok() const noexcept { return !failure_; }
  const std::optional<std::string>& failure() const noexcept { return failure_; }
  const std::string& path() const noexcept { return path_; }

 private:
  // The open a FIFO without a reader was left to; false (failed) when it cannot be done.
  bool open_deferred();
  void cut_back_failed_write();

  std::string path_;
  int fd_ = -1;
  bool owned_ = false;     // standard output is left open
  bool deferred_ = false;  // a FIFO opened at the first write
  bool cut_back_ = false;
  std::int64_t whole_ = 0;  // bytes of whole writes so far
  std::optional<std::string> failure_;
};

}  // namespace varnel::recording
