#pragma once
// Messages the client sends: one struct each, an encoder (client side) and a decoder
// (decode<Message>, server side, for the simulator). Encoders append one complete frame to `out`
// and append nothing on error; decoders ignore fields after the last one they know.

#include <string>

#include "varnel/ibkr_wire/contract.hpp"
#include "varnel/ibkr_wire/decode.hpp"
#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/frame.hpp"

namespace varnel::ibkr::wire {

// START_API (71), message version 2.
struct StartApi {
  int client_id = 0;
  std::string optional_capabilities;  // [>= MIN_SERVER_VER_OPTIONAL_CAPABILITIES]

  bool operator==(const StartApi&) const = default;
};

// REQ_MKT_DEPTH (10), message version 5.
struct ReqMktDepth {
  int req_id = 0;
  Contract contract;
  int num_rows = 0;
  bool is_smart_depth = true;     // [>= MIN_SERVER_VER_SMART_DEPTH]
  std::string mkt_depth_options;  // tag=value;... list as one field; normally empty

  bool operator==(const ReqMktDepth&) const = default;
};

// CANCEL_MKT_DEPTH (11), message version 1.
struct CancelMktDepth {
  int req_id = 0;
  bool is_smart_depth = true;  // [>= MIN_SERVER_VER_SMART_DEPTH]

  bool operator==(const CancelMktDepth&) const = default;
};

// REQ_TICK_BY_TICK_DATA (97), no message version.
struct ReqTickByTickData {
  int req_id = 0;
  Contract contract;
  std::string tick_type = "AllLast";  // "Last", "AllLast", "BidAsk" or "MidPoint"
  int number_of_ticks = 0;            // [>= MIN_SERVER_VER_TICK_BY_TICK_IGNORE_SIZE]
  bool ignore_size = false;           // [>= MIN_SERVER_VER_TICK_BY_TICK_IGNORE_SIZE]

  bool operator==(const ReqTickByTickData&) const = default;
};

// CANCEL_TICK_BY_TICK_DATA (98), no message version.
struct CancelTickByTickData {
  int req_id = 0;

  bool operator==(const CancelTickByTickData&) const = default;
};

// REQ_CONTRACT_DATA (9), message version 8.
struct ReqContractData {
  int req_id = 0;
  Contract contract;
  bool include_expired = false;
  std::string sec_id_type;  // [>= MIN_SERVER_VER_SEC_ID_TYPE]
  std::string sec_id;       // [>= MIN_SERVER_VER_SEC_ID_TYPE]
  std::string issuer_id;    // [>= MIN_SERVER_VER_BOND_ISSUERID]

  bool operator==(const ReqContractData&) const = default;
};

// REQ_CURRENT_TIME (49), message version 1.
struct ReqCurrentTime {
  bool operator==(const ReqCurrentTime&) const = default;
};

// Client side. Strings must be printable ASCII (plus TAB, LF, CR): anything else is refused
// with `invalid_character` instead of being sent.
[[nodiscard]] WireResult<void> encode(std::string& out, const StartApi& msg, int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const ReqMktDepth& msg, int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const CancelMktDepth& msg,
                                      int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const ReqTickByTickData& msg,
                                      int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const CancelTickByTickData& msg,
                                      int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const ReqContractData& msg,
                                      int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const ReqCurrentTime& msg,
                                      int server_version);

// Server side (decode.hpp). A strike may arrive as "", "0" or "0.0": empty reads as
// kUnsetDouble.
extern template WireResult<StartApi> decode<StartApi>(Frame, int);
extern template WireResult<ReqMktDepth> decode<ReqMktDepth>(Frame, int);
extern template WireResult<CancelMktDepth> decode<CancelMktDepth>(Frame, int);
extern template WireResult<ReqTickByTickData> decode<ReqTickByTickData>(Frame, int);
extern template WireResult<CancelTickByTickData> decode<CancelTickByTickData>(Frame, int);
extern template WireResult<ReqContractData> decode<ReqContractData>(Frame, int);
extern template WireResult<ReqCurrentTime> decode<ReqCurrentTime>(Frame, int);

}  // namespace varnel::ibkr::wire
