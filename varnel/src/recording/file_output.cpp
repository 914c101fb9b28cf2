/*
 * Sends bytes to an opened file or to standard output. Only opening throws; later errors are kept
 * in failure_ and reported as a false return.
 */
#include "file_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace varnel::recording {

FileOutput::FileOutput(std::string path) : path_(std::move(path)) {
  if (path_ == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::runtime_error("cannot record to " + path_ + ": " + std::strerror(errno));
  }
  owned_ = true;
}

FileOutput::~FileOutput() {
  // A close error is lost here; calling close() first reports it.
  if (owned_) ::close(fd_);
}

void FileOutput::fail(std::string_view reason) {
  if (failure_) return;
  const std::string where = path_ == "-" ? "standard output" : path_;
  failure_ = "cannot write " + where + ": " + std::string(reason);
}

bool FileOutput::write(std::string_view bytes) {
  if (failure_) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(std::strerror(errno));
      return false;
    }
    // If 4 of 10 bytes were taken, the loop goes on with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FileOutput::close() {
  if (!owned_) return ok();
  // Cleared before closing, so neither a second call nor the destructor closes the descriptor
  // number again.
  owned_ = false;
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(fd_) != 0) fail(std::strerror(errno));
  return ok();
}

}  // namespace varnel::recording
