#include "file_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace varnel::recording {

FileOutput::FileOutput(std::string path, bool cut_back)
    : path_(std::move(path)), cut_back_(cut_back) {
  if (path_ == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  // O_NONBLOCK only for the opening: a FIFO without a reader would block it until one comes.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd_ < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ENXIO && ::stat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      deferred_ = true;
      return;
    }
    throw std::runtime_error("cannot record to " + path_ + ": " + std::strerror(error));
  }
  owned_ = true;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error("cannot record to " + path_ + ": " + std::strerror(error));
  }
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

bool FileOutput::open_deferred() {
  deferred_ = false;
  for (;;) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ >= 0) break;
    if (errno == EINTR) continue;
    fail(std::strerror(errno));
    return false;
  }
  owned_ = true;
  return true;
}

bool FileOutput::write(std::string_view bytes) {
  if (failure_) return false;
  if (deferred_ && !open_deferred()) return false;
  const std::size_t size = bytes.size();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(std::strerror(errno));
      cut_back_failed_write();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  whole_ += static_cast<std::int64_t>(size);
  return true;
}

void FileOutput::cut_back_failed_write() {
  // A pipe or a device cannot be cut; a regular file can, and then ends at a whole write. When
  // the cut fails too the file keeps its cut last line, which a reader passes over.
  struct stat st {};
  if (!cut_back_ || !owned_ || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  [[maybe_unused]] const int cut = ::ftruncate(fd_, whole_);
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
