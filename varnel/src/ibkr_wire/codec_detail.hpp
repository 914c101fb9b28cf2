#pragma once
// Shared by the message codecs and the dispatch table; not installed.

#include <string>

#include "fast_rows.hpp"

#include "varnel/ibkr_wire/client_messages.hpp"
#include "varnel/ibkr_wire/field_reader.hpp"
#include "varnel/ibkr_wire/field_writer.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr::wire::detail {

enum class Direction { from_server, from_client };

inline const char* message_name(Direction d, int id) noexcept {
  return d == Direction::from_server ? incoming_message_name(id) : outgoing_message_name(id);
}

inline WireError reader_error(const FieldReader& reader, Direction d, int id) {
  const FieldError& e = reader.error();
  return WireError{make_error_code(e.code), id, message_name(d, id), e.field_index,
                   std::string(e.value.substr(0, 64))};
}

// Field 0: the message id, which must be `id`.
inline bool expect_message_id(FieldReader& reader, int id) noexcept {
  const std::string_view field = reader.read_string();
  if (!reader.ok()) return false;
  int actual = 0;
  if (!parse_integer_fast(field, actual)) {
    reader.fail(Errc::bad_message_id, field);
    return false;
  }
  if (actual != id) reader.fail(Errc::wrong_message_id, field);
  return reader.ok();
}

// The message bodies after field 0. Each reads its fields in order and returns reader.ok().
bool read_body(FieldReader& r, int v, StartApi& m);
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

template <class T>
WireResult<T> decode_frame(Frame frame, int server_version, Direction d, int id) {
  // Built in place and returned by every path (NRVO): no moves of the message.
  WireResult<T> result{boost::system::in_place_value};
  T& message = *result;
  if (fast_decode(frame.payload, server_version, message)) return result;
  message = T{};
  FieldReader reader(frame.payload);
  if (!expect_message_id(reader, id) || !read_body(reader, server_version, message)) {
    result = reader_error(reader, d, id);
  }
  return result;
}

inline WireResult<void> finish(FieldWriter& writer, Direction d, int id) {
  auto result = writer.finish();
  if (!result) {
    WireError error = result.error();
    error.message_name = message_name(d, id);
    return error;
  }
  return {};
}

}  // namespace varnel::ibkr::wire::detail
