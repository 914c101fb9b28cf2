// Input: byte 0 picks the server version (150..200), byte 1 the size of the pieces the rest is
// fed to the framer in; the rest is a byte stream as it would come off a socket. Every frame goes
// through both dispatch tables and every single decoder; whatever decodes is encoded again.
// Properties checked beyond "no crash, no leak, no UB": frames never exceed the cap, framing
// errors are only oversized lengths, a decoded frame re-encodes (when its text may go on the
// wire) to one frame that decodes to a message of the same kind, the depth-row fast path
// declines a frame or gives the general reader's row bit for bit (whole or after its head), and
// the plain-number parser agrees with the full one.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "codec_detail.hpp"  // the general reader alone, to hold the fast path against it
#include "varnel/ibkr_wire/wire.hpp"

namespace wire = varnel::ibkr::wire;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class Message>
void reencode(const Message& message, int v) {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (!std::is_same_v<T, wire::UnknownMessage>) {
          std::string out;
          auto encoded = encode(out, m, v);
          if (!encoded) {
            check(out.empty());
            return;
          }
          std::string_view bytes = out;
          auto frame = wire::take_frame(bytes);
          check(frame && *frame && bytes.empty());
          if constexpr (std::is_same_v<Message, wire::ServerMessage>) {
            auto again = wire::decode_server_message(**frame, v);
            check(again && again->index() == message.index());
          } else {
            auto again = wire::decode_client_message(**frame, v);
            check(again && again->index() == message.index());
          }
        }
      },
      message);
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A depth row the fast path takes must be the general reader's row, doubles bit for bit (so
// -0.0 against 0.0, or a NaN's payload, would count).
template <class Row>
void fast_path_agrees(wire::Frame frame, int v) {
  // The reader's way, head first, takes exactly the rows the whole-frame way takes, and reads
  // them the same.
  wire::DepthRowHead head;
  Row from_head;
  const bool by_head = wire::peek_depth_row(frame, head) &&
                       head.message_id == wire::detail::kKind<Row>.id &&
                       wire::decode_depth_row(frame, head, v, from_head);
  Row fast;
  check(wire::decode_depth_row(frame, v, fast) == by_head);
  if constexpr (std::is_same_v<Row, wire::MarketDepthL2>) {
    // The reader's own way, with the market maker left in the frame: the same row and name.
    Row apart;
    std::string_view name;
    const bool taken = by_head && wire::decode_depth_row(frame, head, v, apart, name);
    check(taken == by_head);
    if (taken) {
      apart.market_maker = name;
      check(same_bits(apart.price, from_head.price) && same_bits(apart.size, from_head.size));
      apart.price = from_head.price;
      apart.size = from_head.size;
      check(apart == from_head);
    }
  }
  if (!by_head) return;
  check(same_bits(fast.price, from_head.price) && same_bits(fast.size, from_head.size));
  from_head.price = fast.price;
  from_head.size = fast.size;
  check(from_head == fast);
  Row general;
  wire::FieldReader reader(frame.payload);
  check(wire::detail::expect_message_id(reader, wire::detail::kKind<Row>.id) &&
        wire::detail::read_body(reader, v, general));
  check(same_bits(fast.price, general.price) && same_bits(fast.size, general.size));
  fast.price = general.price;
  fast.size = general.size;
  check(fast == general);
}

template <class... Messages>
void decode_as_each(wire::Frame frame, int v) {
  ((void)wire::decode<Messages>(frame, v), ...);
}

void decode_every_way(wire::Frame frame, int v) {
  if (auto m = wire::decode_server_message(frame, v)) reencode(*m, v);
  if (auto m = wire::decode_client_message(frame, v)) reencode(*m, v);
  decode_as_each<wire::ErrMsg, wire::MarketDepth, wire::MarketDepthL2, wire::TickByTick,
                 wire::ContractData, wire::ContractDataEnd, wire::NextValidId, wire::ManagedAccts,
                 wire::CurrentTime>(frame, v);
  decode_as_each<wire::StartApi, wire::ReqMktDepth, wire::CancelMktDepth, wire::ReqTickByTickData,
                 wire::CancelTickByTickData, wire::ReqContractData, wire::ReqCurrentTime>(frame, v);
  fast_path_agrees<wire::MarketDepth>(frame, v);
  fast_path_agrees<wire::MarketDepthL2>(frame, v);
  (void)wire::peek_message_id(frame);
  if (auto reply = wire::decode_handshake_reply(frame)) {
    std::string out;
    (void)wire::encode_handshake_reply(out, *reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);  // dropped-message lines would drown the output
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int v = 150 + data[0] % 51;
  const std::size_t piece = 1 + data[1] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  // Server side: the opening, then frames.
  std::string_view opening = stream;
  if (auto hello = wire::take_client_hello(opening); hello && *hello) {
    std::string out;
    check(wire::encode_client_hello(out, **hello).has_value() || !(*hello)->options.empty());
  }

  wire::Framer framer;
  wire::DepthRowPeek peek_row;  // remembers across the stream's frames, as the reader's does
  std::size_t fed = 0;
  bool failed = false;
  while (fed < stream.size() && !failed) {
    const std::size_t n = std::min(piece, stream.size() - fed);
    framer.append(stream.substr(fed, n));
    fed += n;
    for (;;) {
      auto frame = framer.next();
      if (!frame) {
        check(frame.error().code == wire::Errc::FrameTooLarge);
        failed = true;
        break;
      }
      if (!*frame) break;
      check((*frame)->payload.size() <= wire::kMaxFrameLength);
      decode_every_way(**frame, v);
      wire::DepthRowHead remembered;
      wire::DepthRowHead read;
      const bool peeked = peek_row(**frame, remembered);
      check(peeked == wire::peek_depth_row(**frame, read));
      check(!peeked || (remembered.message_id == read.message_id &&
                        remembered.request_id == read.request_id && remembered.body == read.body));
    }
  }
  if (!failed) check(framer.buffered() <= stream.size());

  // The field parsers on the raw text.
  const std::string_view text = stream.substr(0, 64);
  double d = 0;
  (void)wire::parse_double(text, d);
  (void)wire::parse_decimal(text, d);
  // The plain-number parser is exact: whatever it takes, the full parser reads the same.
  double plain = 0;
  if (wire::detail::parse_double_fast(text, plain))
    check(wire::parse_double(text, d) && same_bits(plain, d));
  // Its word route too: whatever it takes of the first eight bytes, the byte loops read the same.
  if (!stream.empty()) {
    const auto length = static_cast<unsigned>(std::min<std::size_t>(stream.size(), 8));
    std::uint64_t word = 0;
    std::memcpy(&word, stream.data(), length);
    const std::string_view field = stream.substr(0, length);
    double by_word = 0;
    double by_loop = 0;
    if (wire::detail::word_number(word, length, by_word))
      check(wire::detail::parse_double_fast(field, by_loop) && same_bits(by_word, by_loop));
    int whole = 0;
    int whole_by_loop = 0;
    if (wire::detail::word_integer(word, length, whole))
      check(wire::detail::parse_integer_fast(field, whole_by_loop) && whole == whole_by_loop);
  }
  (void)wire::unescape_text(wire::escape_text(text));
  return 0;
}
