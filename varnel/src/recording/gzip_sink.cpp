#include "gzip_sink.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "file_output.hpp"

namespace varnel::recording {
namespace {

constexpr std::size_t kOutBlock = 256 * 1024;

// When a write fails (a full disk) the stream stays as far as it reached the file. Any prefix of
// a deflate stream inflates up to where it stops, so a reader gets every whole line that reached
// the disk and passes over the cut one; cutting the file back to the last flush point would only
// lose lines. What cannot be done is ending it properly: the trailer's CRC and length are of all
// the input deflate took, part of which never reached the file, and the disk has no room for it
// anyway. The file stays without its trailer, read as cut after its last whole line.
class GzipSink final : public Sink {
 public:
  GzipSink(const std::string& path, int level)
      : out_(path), buffer_(std::make_unique<unsigned char[]>(kOutBlock)) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    std::memset(&z_, 0, sizeof z_);
    // windowBits 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&z_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("cannot record to " + path + ": cannot start zlib's deflate");
    }
    reset_output();
  }
  ~GzipSink() override { close(); }

  bool write(std::string_view lines) override {
    if (closed_ || !out_.ok()) return false;
    while (!lines.empty()) {
      // avail_in is an unsigned int, so longer input is fed in several parts.
      const std::size_t part = std::min<std::size_t>(lines.size(), UINT_MAX);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(lines.data()));
      z_.avail_in = static_cast<uInt>(part);
      while (z_.avail_in > 0) {
        if (!deflate_step(Z_NO_FLUSH)) return false;
      }
      lines.remove_prefix(part);
      unsynced_ = true;
    }
    return true;
  }

  bool flush() override {
    if (closed_ || !out_.ok()) return out_.ok();
    if (!unsynced_) return true;
    // With the flag cleared, another flush without new lines returns early and adds no further
    // sync marker.
    unsynced_ = false;
    return finish_block(Z_SYNC_FLUSH);
  }

  bool close() override {
    if (closed_) return out_.ok();
    closed_ = true;
    if (out_.ok()) finish_block(Z_FINISH);
    // Runs after a failure too, since zlib's state must be freed either way.
    deflateEnd(&z_);
    return out_.close();
  }

  const std::optional<std::string>& failure() const override { return out_.failure(); }
  const std::string& path() const override { return out_.path(); }

 private:
  void reset_output() {
    z_.next_out = buffer_.get();
    z_.avail_out = static_cast<uInt>(kOutBlock);
  }
  // Writes out what deflate has produced so far.
  bool drain() {
    const std::size_t used = kOutBlock - z_.avail_out;
    reset_output();
    return out_.write(std::string_view(reinterpret_cast<const char*>(buffer_.get()), used));
  }
  bool deflate_step(int mode) {
    const int rc = deflate(&z_, mode);
    if (rc == Z_STREAM_ERROR) {
      out_.fail(z_.msg != nullptr ? z_.msg : "zlib's deflate failed");
      return false;
    }
    // A full buffer is emptied at once, because deflate needs output room on its next call.
    return z_.avail_out > 0 || drain();
  }
  // Z_SYNC_FLUSH: everything so far becomes readable. Z_FINISH: the stream ends with its trailer.
  bool finish_block(int mode) {
    z_.avail_in = 0;
    for (;;) {
      const int rc = deflate(&z_, mode);
      if (rc == Z_STREAM_ERROR) {
        out_.fail(z_.msg != nullptr ? z_.msg : "zlib's deflate failed");
        return false;
      }
      // Done when the stream has ended, or (a sync flush) when deflate left output room over.
      if (mode == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out > 0) return drain();
      if (z_.avail_out > 0) {
        out_.fail("zlib's deflate did not end the stream");  // cannot happen; never spin
        return false;
      }
      if (!drain()) return false;
    }
  }

  FileOutput out_;
  z_stream z_;
  std::unique_ptr<unsigned char[]> buffer_;
  bool closed_ = false;
  bool unsynced_ = false;  // written since the last sync flush
};

}  // namespace

std::unique_ptr<Sink> open_gzip_sink(const std::string& path, int level) {
  return std::make_unique<GzipSink>(path, level);
}

}  // namespace varnel::recording
