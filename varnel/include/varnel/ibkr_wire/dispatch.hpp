#pragma once
// One entry point per direction: read the message id of a frame and hand it to its decoder.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <variant>

#include "varnel/ibkr_wire/client_messages.hpp"
#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/frame.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr::wire {

// A frame whose message id this codec does not handle. Its bytes were skipped.
struct UnknownMessage {
  int message_id = 0;
  bool operator==(const UnknownMessage&) const = default;
};

using ServerMessage =
    std::variant<UnknownMessage, ErrMsg, MarketDepth, MarketDepthL2, TickByTick, ContractData,
                 ContractDataEnd, NextValidId, ManagedAccts, CurrentTime>;

using ClientMessage =
    std::variant<UnknownMessage, StartApi, ReqMktDepth, CancelMktDepth, ReqTickByTickData,
                 CancelTickByTickData, ReqContractData, ReqCurrentTime>;

// Client side: decodes a frame from the server. An unknown id gives UnknownMessage (and a DEBUG
// line). A malformed message (too few fields, a bad value, ...) gives the error and a WARN line
// "dropped message ..." on the "varnel::ibkr" logger (the default logger if none is registered):
// the caller drops that one message and keeps the connection.
WireResult<ServerMessage> decode_server_message(Frame frame, int server_version);

// Server side, the same for a frame from the client.
WireResult<ClientMessage> decode_client_message(Frame frame, int server_version);

// The message id of a frame (field 0), without decoding the rest.
WireResult<int> peek_message_id(Frame frame);

// For a caller that routes depth rows before decoding them, to build each one in its place:
// the message id and request id at the head of a MARKET_DEPTH or MARKET_DEPTH_L2 frame spelled
// plainly. False for any other frame; decode_server_message then decides what it is.
bool peek_depth_row(Frame frame, int& message_id, int& request_id) noexcept;

// The head of a depth row as peek_depth_row reads it, and where the rest of the row starts, so
// that the row's decoder need not read the head again.
struct DepthRowHead {
  int message_id = 0;
  int request_id = 0;
  std::size_t body = 0;  // offset in the payload of the field after the request id
};
bool peek_depth_row(Frame frame, DepthRowHead& head) noexcept;

// peek_depth_row over the frames of one stream, in order: a frame that begins with the very
// bytes of the last row's head (message id, version and request id, up to 16 bytes) has that
// head, found with two 8-byte compares rather than three fields read, since a flood's rows of
// one request all begin alike. The same answers as peek_depth_row, frame for frame.
class DepthRowPeek {
 public:
  bool operator()(Frame frame, DepthRowHead& head) noexcept {
    const std::string_view payload = frame.payload;
    if (last_.body != 0 && payload.size() >= kBytes) {
      std::uint64_t word[2];
      std::memcpy(word, payload.data(), kBytes);
      if ((((word[0] ^ bytes_[0]) & mask_[0]) | ((word[1] ^ bytes_[1]) & mask_[1])) == 0) {
        head = last_;
        return true;
      }
    }
    if (!peek_depth_row(frame, head)) return false;
    if (head.body <= kBytes && payload.size() >= kBytes) remember(payload, head);
    return true;
  }

 private:
  static constexpr std::size_t kBytes = 16;
  void remember(std::string_view payload, const DepthRowHead& head) noexcept;

  DepthRowHead last_;  // body 0: none yet
  std::uint64_t bytes_[2] = {};
  std::uint64_t mask_[2] = {};  // the bytes of the head, in memory order
};

// The row of a plain, well-formed MARKET_DEPTH_L2 (resp. MARKET_DEPTH) frame, exactly as
// decode_server_message gives it. False for anything else (`out` is then unspecified), and
// decode_server_message must decode the frame and report what is wrong with it.
bool decode_depth_row(Frame frame, int server_version, MarketDepthL2& out);
bool decode_depth_row(Frame frame, int server_version, MarketDepth& out) noexcept;
// The same for a frame whose head peek_depth_row has read into `head` (whose message id must
// be the row's kind): the same row, the same refusals.
bool decode_depth_row(Frame frame, const DepthRowHead& head, int server_version,
                      MarketDepthL2& out);
bool decode_depth_row(Frame frame, const DepthRowHead& head, int server_version,
                      MarketDepth& out) noexcept;
// The same MARKET_DEPTH_L2 row, but with its market maker left in the frame: `market_maker`
// views it (valid as long as the frame is) and `out.market_maker` is not written. For a reader
// that copies the name once, into a record of its own, rather than into `out` on the way.
bool decode_depth_row(Frame frame, const DepthRowHead& head, int server_version, MarketDepthL2& out,
                      std::string_view& market_maker) noexcept;

}  // namespace varnel::ibkr::wire
