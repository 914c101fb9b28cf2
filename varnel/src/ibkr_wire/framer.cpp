/*
 * Cuts length-prefixed frames out of a byte stream that arrives in arbitrary pieces. The caller
 * writes into the span from prepare and confirms it with commit, or lets append do both; next_slow
 * and next_client_hello then consume what lies between begin_ and end_. A frame's payload is a
 * view into the buffer, so it must be used before the next prepare or append, which may move or
 * reallocate the bytes. The first error is kept in failed_ and returned by every later call to
 * either of them.
 */
#include "varnel/ibkr_wire/framer.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace varnel::ibkr::wire {
namespace {

std::uint32_t read_be32(const char* p) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

}  // namespace

WireResult<std::optional<Frame>> take_frame(std::string_view& bytes,
                                            std::uint32_t max_length) noexcept {
  if (bytes.size() < 4) return std::optional<Frame>{};
  const std::uint32_t length = read_be32(bytes.data());
  // Tested before the body has arrived, so an oversized frame is refused as soon as its four
  // length bytes are in.
  if (length > max_length) {
    // Only the error path allocates (the text of the bad length).
    return WireError{make_error_code(Errc::FrameTooLarge), -1, nullptr, -1, std::to_string(length)};
  }
  // With a length of 5 and 7 bytes present, 3 < 5 gives an empty result and leaves the bytes in
  // place for a later call.
  if (bytes.size() - 4 < length) return std::optional<Frame>{};
  Frame frame{bytes.substr(4, length)};
  bytes.remove_prefix(4 + std::size_t{length});
  return std::optional<Frame>{frame};
}

std::span<char> Framer::prepare(std::size_t size) {
  if (begin_ > 0) {
    // Earlier frames are handed out and no longer needed: move the partial tail to the front.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() - end_ < size) buffer_.resize(std::max(end_ + size, buffer_.size() * 2));
  return {buffer_.data() + end_, size};
}

void Framer::commit(std::size_t size) noexcept {
  end_ = std::min(end_ + size, buffer_.size());
}

void Framer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  auto space = prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

WireResult<std::optional<Frame>> Framer::next_slow() noexcept {
  if (failed_) return *failed_;
  std::string_view rest = unread();
  auto frame = take_frame(rest, max_length_);
  if (!frame) {
    failed_ = frame.error();
    return frame;
  }
  // The rest still ends at end_, so its size gives the new start: with end_ at 20 and 8 bytes
  // left, begin_ becomes 12. An incomplete frame leaves it unchanged.
  begin_ = end_ - rest.size();
  if (begin_ == end_) begin_ = end_ = 0;  // nothing pending: no move needed at the next prepare
  return frame;
}

WireResult<std::optional<ClientHello>> Framer::next_client_hello() {
  if (failed_) return *failed_;
  std::string_view rest = unread();
  auto hello = take_client_hello(rest);
  if (!hello) {
    failed_ = hello.error();
    return hello;
  }
  begin_ = end_ - rest.size();
  if (begin_ == end_) begin_ = end_ = 0;
  return hello;
}

}  // namespace varnel::ibkr::wire
