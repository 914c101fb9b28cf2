/*
 * Ties each message struct to its sender and id, and decodes a frame into a struct chosen at
 * compile time. decode first tries fast_decode on the whole payload; if that declines, it starts
 * again with a FieldReader, which checks the id, reads the body and records the first thing that
 * went wrong. reader_error and finish turn reader and writer failures into a WireError that names
 * the message.
 */
#pragma once
// Shared by the message codecs and the dispatch table; not installed.

#include <string>

#include "fast_rows.hpp"
#include "varnel/ibkr_wire/client_messages.hpp"
#include "varnel/ibkr_wire/field_reader.hpp"
#include "varnel/ibkr_wire/field_writer.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr::wire::detail {

enum class Direction { FromServer, FromClient };

// Ids are looked up per direction, so one number can stand for different messages depending on who
// sent it.
inline const char* message_name(Direction d, int id) noexcept {
  return d == Direction::FromServer ? incoming_message_name(id) : outgoing_message_name(id);
}

// To be called once the reader has failed. The offending value is copied, at most 64 bytes of it,
// so a huge field cannot bloat the error or its log line.
inline WireError reader_error(const FieldReader& reader, Direction d, int id) {
  const FieldError& e = reader.error();
  return WireError{make_error_code(e.code), id, message_name(d, id), e.field_index,
                   std::string(e.value.substr(0, 64))};
}

// Field 0: the message id, which must be `id`.
inline bool expect_message_id(FieldReader& reader, int id) noexcept {
  // For an expected id of 12, the field "abc" ends as BadMessageId and "13" as WrongMessageId; in
  // both cases the field's text goes into the error. A failure to read the field at all keeps the
  // reader's own error.
  const std::string_view field = reader.read_string();
  if (!reader.ok()) return false;
  int actual = 0;
  if (!parse_integer_fast(field, actual)) {
    reader.fail(Errc::BadMessageId, field);
    return false;
  }
  if (actual != id) reader.fail(Errc::WrongMessageId, field);
  return reader.ok();
}

// The message bodies after field 0. Each reads its fields in order and returns reader.ok().
bool read_body(FieldReader& r, int v, StartApi& m);
// The struct type picks the overload, so generic callers such as decode need no switch. v is the
// server version, on which a message's layout can depend.
bool read_body(FieldReader& r, int v, ReqMktDepth& m);
bool read_body(FieldReader& r, int v, CancelMktDepth& m);
bool read_body(FieldReader& r, int v, ReqTickByTickData& m);
bool read_body(FieldReader& r, int v, CancelTickByTickData& m);
bool read_body(FieldReader& r, int v, ReqContractData& m);
bool read_body(FieldReader& r, int v, ReqCurrentTime& m);
bool read_body(FieldReader& r, int v, ErrMsg& m);
bool read_body(FieldReader& r, int v, MarketDepth& m);
bool read_body(FieldReader& r, int v, MarketDepthL2& m);
bool read_body(FieldReader& r, int v, TickByTick& m);
bool read_body(FieldReader& r, int v, ContractData& m);
bool read_body(FieldReader& r, int v, ContractDataEnd& m);
bool read_body(FieldReader& r, int v, NextValidId& m);
bool read_body(FieldReader& r, int v, ManagedAccts& m);
bool read_body(FieldReader& r, int v, CurrentTime& m);

// Which side sends each message struct, and its id (field 0).
struct MessageKind {
  // Needed besides the id to choose the right table of names for errors.
  Direction direction;
  int id;
};

// A struct without a specialisation below keeps the id -1, which makes decode's static_assert fail
// at compile time. A new message therefore needs its line here as well as a read_body.
template <class Message>
inline constexpr MessageKind kKind{Direction::FromServer, -1};  // not a message
template <>
inline constexpr MessageKind kKind<ErrMsg>{Direction::FromServer, incoming::ERR_MSG};
template <>
inline constexpr MessageKind kKind<MarketDepth>{Direction::FromServer, incoming::MARKET_DEPTH};
template <>
inline constexpr MessageKind kKind<MarketDepthL2>{Direction::FromServer, incoming::MARKET_DEPTH_L2};
template <>
inline constexpr MessageKind kKind<TickByTick>{Direction::FromServer, incoming::TICK_BY_TICK};
template <>
inline constexpr MessageKind kKind<ContractData>{Direction::FromServer, incoming::CONTRACT_DATA};
template <>
inline constexpr MessageKind kKind<ContractDataEnd>{Direction::FromServer,
                                                    incoming::CONTRACT_DATA_END};
template <>
inline constexpr MessageKind kKind<NextValidId>{Direction::FromServer, incoming::NEXT_VALID_ID};
template <>
inline constexpr MessageKind kKind<ManagedAccts>{Direction::FromServer, incoming::MANAGED_ACCTS};
template <>
inline constexpr MessageKind kKind<CurrentTime>{Direction::FromServer, incoming::CURRENT_TIME};
// From here on, the messages the client sends.
template <>
inline constexpr MessageKind kKind<StartApi>{Direction::FromClient, outgoing::START_API};
template <>
inline constexpr MessageKind kKind<ReqMktDepth>{Direction::FromClient, outgoing::REQ_MKT_DEPTH};
template <>
inline constexpr MessageKind kKind<CancelMktDepth>{Direction::FromClient,
                                                   outgoing::CANCEL_MKT_DEPTH};
template <>
inline constexpr MessageKind kKind<ReqTickByTickData>{Direction::FromClient,
                                                      outgoing::REQ_TICK_BY_TICK_DATA};
template <>
inline constexpr MessageKind kKind<CancelTickByTickData>{Direction::FromClient,
                                                         outgoing::CANCEL_TICK_BY_TICK_DATA};
template <>
inline constexpr MessageKind kKind<ReqContractData>{Direction::FromClient,
                                                    outgoing::REQ_CONTRACT_DATA};
template <>
inline constexpr MessageKind kKind<ReqCurrentTime>{Direction::FromClient,
                                                   outgoing::REQ_CURRENT_TIME};

// The writer does not know which message it was building, so the name is added to its error here;
// the other details of the error pass through unchanged.
inline WireResult<void> finish(FieldWriter& writer, Direction d, int id) {
  auto result = writer.finish();
  if (!result) {
    WireError error = result.error();
    error.message_name = message_name(d, id);
    return error;
  }
  return {};
}

// Fund data follows a contract's fields only for this security type.
inline bool is_fund(std::string_view sec_type) {
  // An exact, case-sensitive comparison: "fund" does not match.
  return sec_type == "FUND";
}

}  // namespace varnel::ibkr::wire::detail

namespace varnel::ibkr::wire {

// Instantiated for each message in server_messages.cpp and client_messages.cpp.
template <class Message>
WireResult<Message> decode(Frame frame, int server_version) {
  // Looked up at compile time, so passing the wrong struct for a frame shows up as a decoding
  // failure, not as another type.
  constexpr detail::MessageKind kind = detail::kKind<Message>;
  static_assert(kind.id >= 0, "not a message struct of this codec");
  // Built in place and returned by every path (NRVO): no moves of the message.
  WireResult<Message> result{boost::system::in_place_value};
  Message& message = *result;
  if (detail::fast_decode(frame.payload, server_version, message)) return result;
  // The fast attempt may have filled some fields before it gave up; the slow path must start from
  // defaults.
  message = Message{};
  FieldReader reader(frame.payload);
  // The body is read only if the id matched. Whichever step fails, the reader holds the reason for
  // the error below.
  if (!detail::expect_message_id(reader, kind.id) ||
      !detail::read_body(reader, server_version, message)) {
    // This replaces the value that message refers to, so message must not be used afterwards.
    result = detail::reader_error(reader, kind.direction, kind.id);
  }
  return result;
}

}  // namespace varnel::ibkr::wire
