/*
 * Checks that a byte stream is cut into the same frames however it arrives, and that bad lengths
 * are refused early. Bytes go into a Framer through append or through prepare and commit, and
 * drain then pulls frames until none is complete, decoding the first as the handshake reply and
 * the rest as server messages. The remaining tests look at single frames, the length cap and the
 * empty frame.
 */
#include "varnel/ibkr_wire/framer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/handshake.hpp"

namespace varnel::ibkr::wire {
namespace {

using namespace test;

// What the server sends in the worked examples, back to back, with one unknown message
// (OPEN_ORDER_END, 53) in the middle.
std::string server_stream() {
  // The order must match kExpected. The reply has to come first because it carries no message id,
  // and drain can tell it apart only by its place.
  return from_hex(kReplyHex) + kManagedAccts + kNextValidId + kFarm2104 + kFarm2106 + kFarm2158 +
         framed(0x05, "53|1|") + from_hex(kDepthL2Hex) + kMarketDepth + kReset317 +
         from_hex(kTickHex) + kUnreportedTick + kContractDataEnd + kCurrentTime;
}

// Decodes everything the framer yields: the reply first, then messages; one line per item.
std::vector<std::string> drain(Framer& framer, bool& reply_seen) {
  // Returns when no complete frame is left, so it can be called again after more bytes arrive.
  // reply_seen belongs to the caller and carries over between calls, which matters when the stream
  // is cut inside the reply.
  std::vector<std::string> out;
  for (;;) {
    // There are three outcomes: an error, a value without a frame (more bytes are needed), or a
    // frame. The first two both end the loop.
    auto frame = framer.next();
    EXPECT_TRUE(frame.has_value()) << frame.error().message();
    if (!frame || !*frame) return out;
    if (!reply_seen) {
      auto reply = decode_handshake_reply(**frame);
      EXPECT_TRUE(reply.has_value());
      out.push_back("reply " + std::to_string(reply->server_version) + " " +
                    reply->connection_time);
      reply_seen = true;
      continue;
    }
    auto msg = decode_server_message(**frame, 200);
    EXPECT_TRUE(msg.has_value()) << msg.error().message();
    // The framer has already moved past this frame, so a message that fails to decode costs one
    // line of output and the loop goes on.
    if (!msg) continue;
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, UnknownMessage>) {
            out.push_back("unknown " + std::to_string(m.message_id));
          } else if constexpr (std::is_same_v<T, ErrMsg>) {
            out.push_back("err " + std::to_string(m.id) + " " + std::to_string(m.code) + " " +
                          std::to_string(m.error_time_ms));
          } else if constexpr (std::is_same_v<T, MarketDepthL2>) {
            out.push_back("l2 " + m.market_maker + " " + std::to_string(m.price) + " " +
                          std::to_string(m.size));
          } else if constexpr (std::is_same_v<T, MarketDepth>) {
            out.push_back("depth " + std::to_string(m.side) + " " + std::to_string(m.price));
          } else if constexpr (std::is_same_v<T, TickByTick>) {
            out.push_back("tick " + std::to_string(m.time) + " " + m.exchange);
          } else {
            // Types without a branch of their own are written as their index in the message
            // variant. Reordering the variant's alternatives changes the "6", "7", "8" and "9" in
            // kExpected.
            out.push_back(std::to_string(msg->index()));
          }
        },
        *msg);
  }
}

// std::to_string prints a double with six decimals, hence 10.010000 for the price 10.01.
const std::vector<std::string> kExpected = {
    "reply 200 20260102 09:29:58 EST",
    "8",  // ManagedAccts
    "7",  // NextValidId
    "err -1 2104 1767364199123",
    "err -1 2106 1767364199124",
    "err -1 2158 1767364199125",
    "unknown 53",
    "l2 NSDQ 10.010000 100.000000",
    "depth 1 10.010000",
    "err 1 317 1767364300000",
    "tick 1767364200 NASDAQ",
    "tick 1767364201 FINRA",
    "6",  // ContractDataEnd
    "9",  // CurrentTime
};

TEST(Framer, StreamSplitAtEveryByteGivesTheSameMessages) {
  const std::string stream = server_stream();
  // Both ends are included: cut 0 drains an empty framer first, and cut == size leaves nothing for
  // the second append.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Framer framer;
    bool reply_seen = false;
    framer.append(std::string_view(stream).substr(0, cut));
    auto got = drain(framer, reply_seen);
    framer.append(std::string_view(stream).substr(cut));
    auto rest = drain(framer, reply_seen);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got, kExpected) << "cut at byte " << cut;
    // Nothing may stay behind after the last frame, neither its prefix nor part of its payload.
    EXPECT_EQ(framer.buffered(), 0u);
  }
}

TEST(Framer, StreamFedOneByteAtATimeThroughPrepareCommit) {
  const std::string stream = server_stream();
  Framer framer;
  bool reply_seen = false;
  std::vector<std::string> got;
  for (char c : stream) {
    // prepare hands out room to write into, and the byte counts as received only after commit.
    // Draining after each byte makes the framer answer "not yet" at every point inside a frame.
    auto space = framer.prepare(1);
    space[0] = c;
    framer.commit(1);
    auto more = drain(framer, reply_seen);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got, kExpected);
}

TEST(Framer, FramesAreViewsIntoTheBuffer) {
  std::string bytes = kNextValidId + kCurrentTime;
  std::string_view view = bytes;
  auto first = take_frame(view);
  ASSERT_TRUE(first && *first);
  // The payload starts right after the four prefix bytes of the caller's own buffer, so nothing
  // was copied and the frame is valid only as long as that buffer. take_frame also moves the view
  // on by 4 + 6 bytes, leaving the second frame.
  EXPECT_EQ((*first)->payload.data(), bytes.data() + 4);
  EXPECT_EQ((*first)->payload, nul("9|1|1|"));
  EXPECT_EQ(view.size(), kCurrentTime.size());
}

TEST(Framer, LengthOverTheCapIsAnErrorBeforeAnyPayloadArrives) {
  // The last value would be -1 if read as a signed number, and must be refused as a large length
  // instead of slipping under the cap.
  for (std::uint32_t length : {0x01000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    Framer framer;
    framer.append(be32(length));
    auto frame = framer.next();
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().code, Errc::FrameTooLarge);
    EXPECT_EQ(frame.error().value, std::to_string(length));
    EXPECT_NE(frame.error().message().find(std::to_string(length)), std::string::npos);
    // The stream cannot be resynchronised: later bytes do not clear the error.
    framer.append(kNextValidId);
    EXPECT_FALSE(framer.next().has_value());
  }
}

TEST(Framer, LargestAllowedLengthWaitsForItsBytes) {
  Framer framer;
  // The cap itself is allowed. With 4 + 3 bytes present the framer reports no error and no frame,
  // and keeps all seven bytes.
  framer.append(be32(kMaxFrameLength) + "abc");
  auto frame = framer.next();
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(frame->has_value());
  EXPECT_EQ(framer.buffered(), 7u);
}

TEST(Framer, SmallerCapIsHonoured) {
  std::string_view bytes = kFarm2104;  // 66-byte payload
  // The whole frame is present and the cap is one below its length of 0x42, so the refusal can
  // come only from the cap.
  auto frame = take_frame(bytes, 65);
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().code, Errc::FrameTooLarge);
}

TEST(Framer, EmptyFrameDecodesAsEmptyMessage) {
  Framer framer;
  framer.append(be32(0) + kNextValidId);
  auto empty = framer.next();
  // A frame with an empty payload is still a frame. Taking it for "no frame yet" would stall the
  // stream at a zero length.
  ASSERT_TRUE(empty && *empty);
  auto msg = decode_server_message(**empty, 200);
  ASSERT_FALSE(msg.has_value());
  EXPECT_EQ(msg.error().code, Errc::EmptyMessage);
  auto next = framer.next();  // the stream goes on
  ASSERT_TRUE(next && *next);
  EXPECT_TRUE(std::holds_alternative<NextValidId>(decode_server_message(**next, 200).value()));
}

}  // namespace
}  // namespace varnel::ibkr::wire
