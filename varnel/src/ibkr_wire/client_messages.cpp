/*
 * Encodes and decodes the requests a client sends to TWS: a message id, then untagged fields in a
 * fixed order. Each encode has a read_body that mirrors it, and both test the same server-version
 * constants, so a field added or moved on one side must change on the other as well. encode writes
 * the id itself, while decode checks it before calling read_body, which therefore starts at the
 * field after it. Contracts go through one shared pair of helpers, steered by a layout that each
 * kind of request chooses.
 */
#include "varnel/ibkr_wire/client_messages.hpp"

#include "codec_detail.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

using detail::Direction;

// Which optional contract fields a request carries at this server version.
struct ContractLayout {
  // When present, this is the first of the contract's fields.
  bool con_id;
  // When present, it sits between exchange and currency.
  bool primary_exchange;
  // When present, it is the last of the contract's fields, after local_symbol.
  bool trading_class;
};

// Fields are known only by position, so one left out or written out of order shifts the meaning of
// all that follow. The layout must be the one read_contract gets for the same request and version.
void write_contract(FieldWriter& w, const Contract& c, ContractLayout layout) {
  if (layout.con_id) w.write_int(c.con_id);
  w.write_string(c.symbol);
  w.write_string(c.sec_type);
  w.write_string(c.last_trade_date_or_contract_month);
  // May go out as an empty field, which read_contract accepts as an unset strike.
  w.write_double_or_empty(c.strike);
  w.write_string(c.right);
  w.write_string(c.multiplier);
  w.write_string(c.exchange);
  if (layout.primary_exchange) w.write_string(c.primary_exchange);
  w.write_string(c.currency);
  w.write_string(c.local_symbol);
  if (layout.trading_class) w.write_string(c.trading_class);
}

// A field the layout leaves out keeps the value already in `c`; decode resets the message
// beforehand, so that is the default. Nothing is checked here: the calling read_body tests r.ok()
// once, after its last field.
void read_contract(FieldReader& r, Contract& c, ContractLayout layout) {
  if (layout.con_id) c.con_id = r.read_int();
  c.symbol = r.read_string();
  c.sec_type = r.read_string();
  c.last_trade_date_or_contract_month = r.read_string();
  c.strike = r.read_double_max();  // "" (unset), "0" and "0.0" all occur
  c.right = r.read_string();
  c.multiplier = r.read_string();
  c.exchange = r.read_string();
  if (layout.primary_exchange) c.primary_exchange = r.read_string();
  c.currency = r.read_string();
  c.local_symbol = r.read_string();
  if (layout.trading_class) c.trading_class = r.read_string();
}

// In depth requests con_id and trading_class share one threshold, while primary_exchange has its
// own, so a server version between the two carries some of the optional fields and not the others.
ContractLayout mkt_depth_layout(int v) {
  return {v >= MIN_SERVER_VER_TRADING_CLASS, v >= MIN_SERVER_VER_MKT_DEPTH_PRIM_EXCHANGE,
          v >= MIN_SERVER_VER_TRADING_CLASS};
}

// Tick-by-tick requests carry all three optional fields whatever the server version, so this
// layout is a constant.
constexpr ContractLayout kTickByTickLayout{true, true, true};

// Differs from mkt_depth_layout in testing con_id and primary_exchange against other constants;
// the two are not interchangeable.
ContractLayout contract_data_layout(int v) {
  return {v >= MIN_SERVER_VER_CONTRACT_CONID, v >= MIN_SERVER_VER_PRIMARYEXCH,
          v >= MIN_SERVER_VER_TRADING_CLASS};
}

// These message versions are written as the field right after the id. The matching read_body skips
// that field without comparing it. The tick-by-tick messages have no such field and so no constant
// here.
constexpr int kStartApiVersion = 2;
constexpr int kReqMktDepthVersion = 5;
constexpr int kCancelMktDepthVersion = 1;
constexpr int kReqContractDataVersion = 8;
constexpr int kReqCurrentTimeVersion = 1;

}  // namespace

namespace detail {

bool read_body(FieldReader& r, int v, StartApi& m) {
  r.skip();  // message version
  m.client_id = r.read_int();
  // Below this server version the field is absent, and reading it anyway would run past the end of
  // the message.
  if (v >= MIN_SERVER_VER_OPTIONAL_CAPABILITIES) m.optional_capabilities = r.read_string();
  return r.ok();
}

bool read_body(FieldReader& r, int v, ReqMktDepth& m) {
  r.skip();  // message version
  m.req_id = r.read_int();
  read_contract(r, m.contract, mkt_depth_layout(v));
  m.num_rows = r.read_int();
  if (v >= MIN_SERVER_VER_SMART_DEPTH) m.is_smart_depth = r.read_bool();
  if (v >= MIN_SERVER_VER_LINKING) m.mkt_depth_options = r.read_string();
  return r.ok();
}

bool read_body(FieldReader& r, int v, CancelMktDepth& m) {
  r.skip();  // message version
  m.req_id = r.read_int();
  if (v >= MIN_SERVER_VER_SMART_DEPTH) m.is_smart_depth = r.read_bool();
  return r.ok();
}

// There is no skip at the start, unlike in the depth and contract requests: the field after the id
// is already req_id.
bool read_body(FieldReader& r, int v, ReqTickByTickData& m) {
  m.req_id = r.read_int();
  read_contract(r, m.contract, kTickByTickLayout);
  m.tick_type = r.read_string();
  if (v >= MIN_SERVER_VER_TICK_BY_TICK_IGNORE_SIZE) {
    m.number_of_ticks = r.read_int();
    m.ignore_size = r.read_bool();
  }
  return r.ok();
}

bool read_body(FieldReader& r, int /*v*/, CancelTickByTickData& m) {
  m.req_id = r.read_int();
  return r.ok();
}

bool read_body(FieldReader& r, int v, ReqContractData& m) {
  r.skip();  // message version
  // Older servers get no request id in this message, so m.req_id then stays at its default.
  if (v >= MIN_SERVER_VER_CONTRACT_DATA_CHAIN) m.req_id = r.read_int();
  read_contract(r, m.contract, contract_data_layout(v));
  m.include_expired = r.read_bool();
  // The type and the id travel as a pair under one threshold, type first.
  if (v >= MIN_SERVER_VER_SEC_ID_TYPE) {
    m.sec_id_type = r.read_string();
    m.sec_id = r.read_string();
  }
  if (v >= MIN_SERVER_VER_BOND_ISSUERID) m.issuer_id = r.read_string();
  return r.ok();
}

// The message has no data of its own, but its version field is still consumed.
bool read_body(FieldReader& r, int /*v*/, ReqCurrentTime& /*m*/) {
  r.skip();  // message version
  return r.ok();
}

}  // namespace detail

// Individual writes are not checked; a failure surfaces through detail::finish, which adds the
// message's name to the writer's error. For client_id 7 the fields are START_API, 2 and 7, then
// the capabilities if the server version has them.
WireResult<void> encode(std::string& out, const StartApi& msg, int server_version) {
  FieldWriter w(out, StringRule::AsciiPrintable, outgoing::START_API);
  w.write_int(outgoing::START_API);
  w.write_int(kStartApiVersion);
  w.write_int(msg.client_id);
  if (server_version >= MIN_SERVER_VER_OPTIONAL_CAPABILITIES) {
    w.write_string(msg.optional_capabilities);
  }
  return detail::finish(w, Direction::FromClient, outgoing::START_API);
}

WireResult<void> encode(std::string& out, const ReqMktDepth& msg, int server_version) {
  FieldWriter w(out, StringRule::AsciiPrintable, outgoing::REQ_MKT_DEPTH);
  w.write_int(outgoing::REQ_MKT_DEPTH);
  w.write_int(kReqMktDepthVersion);
  w.write_int(msg.req_id);
  write_contract(w, msg.contract, mkt_depth_layout(server_version));
  w.write_int(msg.num_rows);
  // When the server version is too old for either of these fields, the caller's value is left out
  // without an error.
  if (server_version >= MIN_SERVER_VER_SMART_DEPTH) w.write_bool(msg.is_smart_depth);
  if (server_version >= MIN_SERVER_VER_LINKING) w.write_string(msg.mkt_depth_options);
  return detail::finish(w, Direction::FromClient, outgoing::REQ_MKT_DEPTH);
}

WireResult<void> encode(std::string& out, const CancelMktDepth& msg, int server_version) {
  FieldWriter w(out, StringRule::AsciiPrintable, outgoing::CANCEL_MKT_DEPTH);
  w.write_int(outgoing::CANCEL_MKT_DEPTH);
  w.write_int(kCancelMktDepthVersion);
  w.write_int(msg.req_id);
  // Has to follow the same threshold as in REQ_MKT_DEPTH; for req_id 12 the fields before it are
  // the message id, 1 and 12.
  if (server_version >= MIN_SERVER_VER_SMART_DEPTH) w.write_bool(msg.is_smart_depth);
  return detail::finish(w, Direction::FromClient, outgoing::CANCEL_MKT_DEPTH);
}

WireResult<void> encode(std::string& out, const ReqTickByTickData& msg, int server_version) {
  FieldWriter w(out, StringRule::AsciiPrintable, outgoing::REQ_TICK_BY_TICK_DATA);
  w.write_int(outgoing::REQ_TICK_BY_TICK_DATA);
  w.write_int(msg.req_id);
  write_contract(w, msg.contract, kTickByTickLayout);
  w.write_string(msg.tick_type);
  // Both fields depend on one threshold. Below it, number_of_ticks and ignore_size are dropped and
  // the message ends at tick_type.
  if (server_version >= MIN_SERVER_VER_TICK_BY_TICK_IGNORE_SIZE) {
    w.write_int(msg.number_of_ticks);
    w.write_bool(msg.ignore_size);
  }
  return detail::finish(w, Direction::FromClient, outgoing::REQ_TICK_BY_TICK_DATA);
}

WireResult<void> encode(std::string& out, const CancelTickByTickData& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::AsciiPrintable, outgoing::CANCEL_TICK_BY_TICK_DATA);
  w.write_int(outgoing::CANCEL_TICK_BY_TICK_DATA);
  w.write_int(msg.req_id);
  return detail::finish(w, Direction::FromClient, outgoing::CANCEL_TICK_BY_TICK_DATA);
}

WireResult<void> encode(std::string& out, const ReqContractData& msg, int server_version) {
  FieldWriter w(out, StringRule::AsciiPrintable, outgoing::REQ_CONTRACT_DATA);
  w.write_int(outgoing::REQ_CONTRACT_DATA);
  w.write_int(kReqContractDataVersion);
  // The id comes before the contract, so its presence decides where read_body finds every later
  // field.
  if (server_version >= MIN_SERVER_VER_CONTRACT_DATA_CHAIN) w.write_int(msg.req_id);
  write_contract(w, msg.contract, contract_data_layout(server_version));
  w.write_bool(msg.include_expired);
  if (server_version >= MIN_SERVER_VER_SEC_ID_TYPE) {
    w.write_string(msg.sec_id_type);
    w.write_string(msg.sec_id);
  }
  if (server_version >= MIN_SERVER_VER_BOND_ISSUERID) w.write_string(msg.issuer_id);
  return detail::finish(w, Direction::FromClient, outgoing::REQ_CONTRACT_DATA);
}

WireResult<void> encode(std::string& out, const ReqCurrentTime& /*msg*/, int /*server_version*/) {
  FieldWriter w(out, StringRule::AsciiPrintable, outgoing::REQ_CURRENT_TIME);
  w.write_int(outgoing::REQ_CURRENT_TIME);
  w.write_int(kReqCurrentTimeVersion);
  return detail::finish(w, Direction::FromClient, outgoing::REQ_CURRENT_TIME);
}

// The body of decode is in a header that is not installed, so users of the library link against
// these instantiations. A new client message needs a line here.
template WireResult<StartApi> decode<StartApi>(Frame, int);
template WireResult<ReqMktDepth> decode<ReqMktDepth>(Frame, int);
template WireResult<CancelMktDepth> decode<CancelMktDepth>(Frame, int);
template WireResult<ReqTickByTickData> decode<ReqTickByTickData>(Frame, int);
template WireResult<CancelTickByTickData> decode<CancelTickByTickData>(Frame, int);
template WireResult<ReqContractData> decode<ReqContractData>(Frame, int);
template WireResult<ReqCurrentTime> decode<ReqCurrentTime>(Frame, int);

}  // namespace varnel::ibkr::wire
