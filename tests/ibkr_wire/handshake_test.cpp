/*
 * Checks both directions of the handshake: the client's opening, made of the API prefix, a length
 * and a version text, and the server's reply, an ordinary frame of two fields. The opening is
 * written by encode_client_hello and read by take_client_hello or through a Framer, where it has
 * to be taken before the first frame. Replies go through decode_handshake_reply and back through
 * the encoder.
 */
#include "varnel/ibkr_wire/handshake.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "varnel/ibkr_wire/framer.hpp"

namespace varnel::ibkr::wire {
namespace {

using namespace test;

TEST(Handshake, ClientOpeningMatchesTheWorkedExample) {
  std::string out;
  ASSERT_TRUE(encode_client_hello(out, ClientHello{}).has_value());
  EXPECT_EQ(out, from_hex(kHelloHex));

  std::string single;
  // Equal lowest and highest versions are written as one number without the dots, which makes the
  // text four bytes long.
  ASSERT_TRUE(encode_client_hello(single, ClientHello{176, 176, ""}).has_value());
  // The explicit length 4 keeps the NUL in the prefix, since a plain literal would end before it.
  EXPECT_EQ(single, std::string("API\0", 4) + be32(4) + "v176");
}

TEST(Handshake, ServerReadsTheOpeningSplitAnywhere) {
  // The opening takes 4 + 4 + 9 = 17 bytes. Cuts below 17 must report that more is needed, and
  // later cuts give the opening at once, with part of the next frame perhaps already buffered.
  const std::string bytes = from_hex(kHelloHex) + kNextValidId;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    Framer framer;
    framer.append(std::string_view(bytes).substr(0, cut));
    auto hello = framer.next_client_hello();
    ASSERT_TRUE(hello.has_value()) << cut << ": " << hello.error().message();
    if (!*hello) {
      framer.append(std::string_view(bytes).substr(cut));
      hello = framer.next_client_hello();
      ASSERT_TRUE(hello && *hello) << cut;
    } else {
      // The rest is still owed to the framer in this branch, or the frame read below could be
      // incomplete.
      framer.append(std::string_view(bytes).substr(cut));
    }
    EXPECT_EQ(**hello, (ClientHello{176, 200, ""}));
    // The opening must be consumed exactly. One byte too many or too few would shift the length
    // prefix of this frame.
    auto frame = framer.next();  // frames follow the opening
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->payload, nul("9|1|1|"));
  }
}

TEST(Handshake, OpeningVariants) {
  const struct {
    std::string text;
    ClientHello hello;
  } good[] = {
      {"v176..200", {176, 200, ""}},
      {"v100..225", {100, 225, ""}},
      {"v176", {176, 176, ""}},
      {"v176..200 +PACEAPI", {176, 200, "+PACEAPI"}},
  };
  for (const auto& c : good) {
    std::string bytes =
        std::string("API\0", 4) + be32(static_cast<std::uint32_t>(c.text.size())) + c.text;
    std::string_view view = bytes;
    auto hello = take_client_hello(view);
    ASSERT_TRUE(hello && *hello) << c.text;
    EXPECT_EQ(**hello, c.hello) << c.text;
    EXPECT_TRUE(view.empty());
  }
  // The texts cover a missing v, a reversed range, a word, a missing upper bound, a second v, a
  // negative number, a third dot and no text at all.
  for (std::string bad :
       {"176..200", "v200..176", "vabc", "v176..", "v176..v200", "v-1..200", "v176...200", ""}) {
    std::string bytes =
        std::string("API\0", 4) + be32(static_cast<std::uint32_t>(bad.size())) + bad;
    std::string_view view = bytes;
    auto hello = take_client_hello(view);
    ASSERT_FALSE(hello.has_value()) << bad;
    EXPECT_EQ(hello.error().code, Errc::BadVersionRange) << bad;
    EXPECT_NE(hello.error().message().find(bad), std::string::npos) << hello.error().message();
  }
}

TEST(Handshake, WrongPrefixIsRefusedAtTheFirstBadByte) {
  // Three bytes are fewer than the prefix, yet G already differs from A, so waiting for a fourth
  // would be pointless. "AP" below agrees so far and has to wait.
  std::string_view early = "GET";
  auto result = take_client_hello(early);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, Errc::BadOpening);

  std::string partial("AP", 2);
  std::string_view view = partial;
  auto wait = take_client_hello(view);
  ASSERT_TRUE(wait.has_value());
  EXPECT_FALSE(wait->has_value());

  // The length is judged before any version text arrives, as with ordinary frames.
  std::string huge = std::string("API\0", 4) + be32(0x01000000);
  std::string_view huge_view = huge;
  auto too_large = take_client_hello(huge_view);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().code, Errc::FrameTooLarge);
}

TEST(Handshake, ReplyOfTheWorkedExample) {
  // The prefix 0x1A is 26: "200" and its NUL take 4 bytes, the 21 characters of the time and their
  // NUL take 22.
  const std::string bytes = from_hex(kReplyHex);
  std::string_view view = bytes;
  auto frame = take_frame(view);
  ASSERT_TRUE(frame && *frame);
  auto reply = decode_handshake_reply(**frame);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->server_version, 200);
  EXPECT_EQ(reply->connection_time, "20260102 09:29:58 EST");

  std::string out;
  ASSERT_TRUE(encode_handshake_reply(out, *reply).has_value());
  EXPECT_EQ(out, bytes);
}

TEST(Handshake, ReplyErrors) {
  // Frame only views its bytes, so the payload needs a named string that outlives it.
  const std::string one_field = nul("200|");
  auto short_reply = decode_handshake_reply(Frame{one_field});
  ASSERT_FALSE(short_reply.has_value());
  EXPECT_EQ(short_reply.error().code, Errc::TooFewFields);

  // The version is spelled with two letters O, which must be refused and not read as the number 2.
  const std::string bad_version = nul("2OO|20260102 09:29:58 EST|");
  auto bad = decode_handshake_reply(Frame{bad_version});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, Errc::BadInteger);
  EXPECT_NE(bad.error().message().find("2OO"), std::string::npos);

  // Only a NUL ends a field, so a zone name of several words stays in one piece.
  const std::string multi_word = nul("178|20161212 17:23:42 China Standard Time|");
  auto zone = decode_handshake_reply(Frame{multi_word});
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(zone->connection_time, "20161212 17:23:42 China Standard Time");
}

}  // namespace
}  // namespace varnel::ibkr::wire
