/*
 * Turns a frame into the variant alternative selected by its leading id, using one compile-time
 * table of decoders per direction. dispatch reads the id and calls the slot's decode_as, which
 * tries the fast decoder and then the field reader. Other frames go through read_message_id, which
 * tells a broken id, an error, from an id without a decoder, an UnknownMessage. Depth rows also
 * have a shorter path: peek_depth_row reads the leading fields and notes where the body starts,
 * and decode_depth_row can carry on from there.
 */
#include "varnel/ibkr_wire/dispatch.hpp"

#include <spdlog/spdlog.h>

#include <array>

#include "codec_detail.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

using detail::Direction;

// Only looks the logger up and never registers one, so the codec also works on its own, with
// spdlog's default logger.
std::shared_ptr<spdlog::logger> codec_logger() {
  auto logger = spdlog::get("varnel::ibkr");
  return logger ? logger : spdlog::default_logger();
}

WireError dropped(const FieldReader& reader, Direction direction, int id) {
  WireError error = detail::reader_error(reader, direction, id);
  // A negative id means that none could be read, so there is no message to name.
  if (id < 0) error.message_name = nullptr;
  codec_logger()->warn("dropped message: {}", error.message());
  return error;
}

// Reads the body of a message whose id field has been read. The result is built in place with
// its alternative and returned by every path (no default-constructed variant, no moves: this is
// the per-row cost of a depth flood).
template <class Message>
using Decoder = WireResult<Message> (*)(Frame, int, Direction, int);

// One instantiation per message fills the table slots. All share the Decoder signature, which is
// why the direction and id are passed in although each table has a fixed direction.
template <class Message, class Alternative>
WireResult<Message> decode_as(Frame frame, int server_version, Direction direction, int id) {
  WireResult<Message> result{boost::system::in_place_value, std::in_place_type<Alternative>};
  Alternative& message = std::get<Alternative>(*result);
  if (detail::fast_decode(frame.payload, server_version, message)) return result;
  // Clears whatever the fast attempt wrote before giving up.
  message = Alternative{};
  FieldReader reader(frame.payload);
  // Skipping the field, instead of starting the reader after it, keeps field numbers in errors
  // counted from the id as field 0.
  reader.skip();  // the message id, already read
  if (!detail::read_body(reader, server_version, message)) {
    // Overwrites the alternative that message refers to; only result is valid from here on.
    result = dropped(reader, direction, id);
  }
  return result;
}

// Indexed by message id; empty slots are messages this codec skips.
constexpr std::size_t kTableSize = 112;

constexpr std::array<Decoder<ServerMessage>, kTableSize> make_server_table() {
  // Value-initialised, so slots not set below are null, which is what dispatch tests for.
  std::array<Decoder<ServerMessage>, kTableSize> table{};
  table[incoming::ERR_MSG] = decode_as<ServerMessage, ErrMsg>;
  table[incoming::NEXT_VALID_ID] = decode_as<ServerMessage, NextValidId>;
  table[incoming::CONTRACT_DATA] = decode_as<ServerMessage, ContractData>;
  table[incoming::MARKET_DEPTH] = decode_as<ServerMessage, MarketDepth>;
  table[incoming::MARKET_DEPTH_L2] = decode_as<ServerMessage, MarketDepthL2>;
  table[incoming::MANAGED_ACCTS] = decode_as<ServerMessage, ManagedAccts>;
  table[incoming::CURRENT_TIME] = decode_as<ServerMessage, CurrentTime>;
  table[incoming::CONTRACT_DATA_END] = decode_as<ServerMessage, ContractDataEnd>;
  table[incoming::TICK_BY_TICK] = decode_as<ServerMessage, TickByTick>;
  return table;
}

constexpr std::array<Decoder<ClientMessage>, kTableSize> make_client_table() {
  std::array<Decoder<ClientMessage>, kTableSize> table{};
  table[outgoing::START_API] = decode_as<ClientMessage, StartApi>;
  table[outgoing::REQ_MKT_DEPTH] = decode_as<ClientMessage, ReqMktDepth>;
  table[outgoing::CANCEL_MKT_DEPTH] = decode_as<ClientMessage, CancelMktDepth>;
  table[outgoing::REQ_TICK_BY_TICK_DATA] = decode_as<ClientMessage, ReqTickByTickData>;
  table[outgoing::CANCEL_TICK_BY_TICK_DATA] = decode_as<ClientMessage, CancelTickByTickData>;
  table[outgoing::REQ_CONTRACT_DATA] = decode_as<ClientMessage, ReqContractData>;
  table[outgoing::REQ_CURRENT_TIME] = decode_as<ClientMessage, ReqCurrentTime>;
  return table;
}

// Being constexpr, the tables are built by the compiler, and an id of kTableSize or more in the
// functions above is a compile error, not a write past the end.
constexpr auto kServerTable = make_server_table();
constexpr auto kClientTable = make_client_table();

// Field 0 as an id; the reader's error otherwise.
bool read_message_id(Frame frame, FieldReader& reader, int& id) {
  if (frame.payload.empty()) {
    reader.fail(Errc::EmptyMessage, {});
    return false;
  }
  // When this quick attempt fails, the field is taken as text, so that a bad id can be quoted in
  // the error.
  if (reader.try_read_int(id)) return true;
  const std::string_view field = reader.read_string();
  if (!reader.ok()) return false;
  if (!detail::parse_integer_fast(field, id)) {
    reader.fail(Errc::BadMessageId, field);
    return false;
  }
  return true;
}

template <class Message, std::size_t N>
WireResult<Message> dispatch(Frame frame, int server_version, Direction direction,
                             const std::array<Decoder<Message>, N>& table) {
  detail::Cursor cursor{frame.payload.data(), frame.payload.data() + frame.payload.size()};
  int id = -1;
  // The range and null checks come before the call: an id of 200 lies beyond the 112 slots and
  // falls through to the skipping path, as does an id whose slot is empty.
  if (detail::take_int(cursor, id) && id >= 0 && static_cast<std::size_t>(id) < table.size() &&
      table[static_cast<std::size_t>(id)] != nullptr) {
    // The decoder gets the whole frame, not the cursor's position, and passes over the id itself.
    return table[static_cast<std::size_t>(id)](frame, server_version, direction, id);
  }
  // An unknown id, or an id field that is not a plain integer: the reader decides which.
  FieldReader reader(frame.payload);
  // Reset so that a number from the first attempt cannot give a name to a message whose id turns
  // out to be unreadable.
  id = -1;
  if (!read_message_id(frame, reader, id)) return dropped(reader, direction, id);
  auto logger = codec_logger();
  // Asked first so that the name lookup is spared when debug logging is off.
  if (logger->should_log(spdlog::level::debug)) {
    logger->debug("skipped message {} ({}), {} bytes", detail::message_name(direction, id), id,
                  frame.payload.size());
  }
  // A success, not an error: a message without a decoder does not look like a damaged one, and its
  // id stays available to the caller.
  return Message{UnknownMessage{id}};
}

}  // namespace

WireResult<ServerMessage> decode_server_message(Frame frame, int server_version) {
  return dispatch(frame, server_version, Direction::FromServer, kServerTable);
}

WireResult<ClientMessage> decode_client_message(Frame frame, int server_version) {
  return dispatch(frame, server_version, Direction::FromClient, kClientTable);
}

// Unlike dispatch, this logs nothing on failure. It also cannot know who sent the frame, so the
// direction passed to reader_error is arbitrary and the name is cleared.
WireResult<int> peek_message_id(Frame frame) {
  FieldReader reader(frame.payload);
  int id = -1;
  if (read_message_id(frame, reader, id)) return id;
  WireError error = detail::reader_error(reader, Direction::FromServer, -1);
  error.message_name = nullptr;
  return error;
}

// Reads the id, version and request id and leaves the rest alone. The id is checked before the
// other two, so other messages are turned away early. message_id and body are set only on success.
bool peek_depth_row(Frame frame, DepthRowHead& head) noexcept {
  detail::Cursor cursor{frame.payload.data(), frame.payload.data() + frame.payload.size()};
  int id = -1;
  int version = 0;
  if (!detail::take_int(cursor, id) ||
      (id != incoming::MARKET_DEPTH && id != incoming::MARKET_DEPTH_L2) ||
      !detail::take_int(cursor, version) || !detail::take_int(cursor, head.request_id)) {
    return false;
  }
  head.message_id = id;
  // The offset of the first byte after the request id. With NUL-terminated fields, a two-digit id,
  // a one-digit version and request id 1001 give 3 + 2 + 5 = 10.
  head.body = static_cast<std::size_t>(cursor.p - frame.payload.data());
  return true;
}

// Saves the payload's first kBytes with a mask that is 0xFF over the head and 0 after it, marking
// which saved bytes belong to the head. The caller must make sure that head.body is at most kBytes
// and that the payload has at least kBytes.
void DepthRowPeek::remember(std::string_view payload, const DepthRowHead& head) noexcept {
  unsigned char mask[kBytes] = {};
  std::memset(mask, 0xFF, head.body);
  std::memcpy(mask_, mask, kBytes);
  std::memcpy(bytes_, payload.data(), kBytes);
  last_ = head;
}

bool peek_depth_row(Frame frame, int& message_id, int& request_id) noexcept {
  DepthRowHead head;
  // Goes through a local head so that the caller's variables stay untouched on failure.
  if (!peek_depth_row(frame, head)) return false;
  message_id = head.message_id;
  request_id = head.request_id;
  return true;
}

// Tries the fast decoder alone: false comes without a reason or a log line, and out may then be
// partly filled. A caller who needs the error has to use decode_server_message.
bool decode_depth_row(Frame frame, int server_version, MarketDepthL2& out) {
  return detail::fast_decode(frame.payload, server_version, out);
}

bool decode_depth_row(Frame frame, int server_version, MarketDepth& out) noexcept {
  return detail::fast_decode(frame.payload, server_version, out);
}

namespace {

template <class Row, class... Name>
bool decode_body(Frame frame, const DepthRowHead& head, int server_version, Row& out,
                 Name&... name) {
  // The head must come from a row of the same kind as Row, and its body must start inside the
  // frame or at its end; otherwise nothing is written.
  if (head.message_id != detail::kKind<Row>.id || head.body > frame.payload.size()) return false;
  // Taken from the head because decoding resumes after the request id and will not meet it again.
  out.req_id = head.request_id;
  const char* const end = frame.payload.data() + frame.payload.size();
  // The pack is empty, or holds the one view that receives the market maker's name.
  return detail::fast_decode_body(detail::Cursor{frame.payload.data() + head.body, end},
                                  server_version, out, name...);
}

}  // namespace

bool decode_depth_row(Frame frame, const DepthRowHead& head, int server_version,
                      MarketDepthL2& out) {
  return decode_body(frame, head, server_version, out);
}

bool decode_depth_row(Frame frame, const DepthRowHead& head, int server_version,
                      MarketDepth& out) noexcept {
  return decode_body(frame, head, server_version, out);
}

// Takes the name as a view, which owns no characters: copy it if it has to outlive the bytes it
// points to.
bool decode_depth_row(Frame frame, const DepthRowHead& head, int server_version, MarketDepthL2& out,
                      std::string_view& market_maker) noexcept {
  return decode_body(frame, head, server_version, out, market_maker);
}

}  // namespace varnel::ibkr::wire
