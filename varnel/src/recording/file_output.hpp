#pragma once
// A file descriptor that is written whole (short writes continued, EINTR retried) and keeps its
// first failure: after it, nothing more is written.

#include <optional>
#include <string>
#include <string_view>

namespace varnel::recording {

class FileOutput {
 public:
  // Opens `path` for writing, truncating it, or takes standard output for "-". Throws
  // std::runtime_error "cannot record to PATH: REASON" when it cannot be opened.
  explicit FileOutput(std::string path);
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
  std::string path_;
  int fd_ = -1;
  bool owned_ = false;  // standard output is left open
  std::optional<std::string> failure_;
};

}  // namespace varnel::recording
