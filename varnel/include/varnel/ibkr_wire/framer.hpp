#pragma once
// Frames: 4-byte big-endian payload length, then the payload. No I/O here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/frame.hpp"
#include "varnel/ibkr_wire/handshake.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {

// Takes one complete frame off the front of `bytes`: on success `bytes` is advanced past it and
// the frame views the same memory. Returns an empty optional (and leaves `bytes` alone) while the
// frame is incomplete, and `frame_too_large` when the prefix announces more than `max_length`.
WireResult<std::optional<Frame>> take_frame(std::string_view& bytes,
                                            std::uint32_t max_length = kMaxFrameLength) noexcept;

// Buffers a byte stream that arrives in pieces of any size and hands out complete frames.
// Memory grows only with bytes actually given to it, never with an announced length.
// Frames returned by next() stay valid until the next prepare() / append().
// A framing error is final: the stream cannot be resynchronised, next() keeps returning it.
class Framer {
 public:
  explicit Framer(std::uint32_t max_length = kMaxFrameLength) : max_length_(max_length) {}

  // Writable space of `size` bytes at the end of the buffered data; say how many were filled
  // with commit(). For reading straight from a socket into the framer.
  std::span<char> prepare(std::size_t size);
  void commit(std::size_t size) noexcept;
  void append(std::string_view bytes);

  // Inline for a whole frame already buffered (the reader's per-row case); the rest (an
  // incomplete frame, a bad length, a failed stream) goes through take_frame.
  WireResult<std::optional<Frame>> next() noexcept {
    if (!failed_ && end_ - begin_ >= 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
      const std::uint32_t length = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                   (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
      if (length <= max_length_ && end_ - begin_ - 4 >= length) {
        const Frame frame{std::string_view(buffer_.data() + begin_ + 4, length)};
        begin_ += 4 + std::size_t{length};
        if (begin_ == end_) begin_ = end_ = 0;  // nothing pending: no move at the next prepare
        return std::optional<Frame>{frame};
      }
    }
    return next_slow();
  }
  // Server side: the client's opening, which precedes all frames (see handshake.hpp).
  WireResult<std::optional<ClientHello>> next_client_hello();

  // Bytes received but not yet handed out.
  std::size_t buffered() const noexcept { return end_ - begin_; }

 private:
  std::string_view unread() const noexcept { return {buffer_.data() + begin_, end_ - begin_}; }
  WireResult<std::optional<Frame>> next_slow() noexcept;

  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint32_t max_length_;
  std::optional<WireError> failed_;
};

}  // namespace varnel::ibkr::wire
