#pragma once
// The connection's opening: the client's "API\0" + length + "v<min>..<max>", and the server's
// reply frame of two fields (server version, connection time) without a message id.

#include <optional>
#include <string>
#include <string_view>

#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/frame.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {

struct ClientHello {
  int min_version = kMinClientVersion;
  int max_version = kMaxClientVersion;
  std::string options;  // connect options after the range ("+PACEAPI"); we send none

  bool operator==(const ClientHello&) const = default;
};

// Appends "API\0" + 4-byte length + "v<min>..<max>" (just "v<min>" when equal, then
// " <options>" if any).
[[nodiscard]] WireResult<void> encode_client_hello(std::string& out, const ClientHello& hello);

// Server side: takes the opening off the front of `bytes` (advancing it) once all of it is there;
// an empty optional while it is incomplete. Errors: bad_opening (not "API\0"), frame_too_large,
// bad_version_range (also min > max).
WireResult<std::optional<ClientHello>> take_client_hello(std::string_view& bytes);

struct HandshakeReply {
  int server_version = kMaxClientVersion;  // negative = legacy redirect (then time holds host:port)
  std::string connection_time;             // display text, e.g. "20260102 09:29:58 EST"

  bool operator==(const HandshakeReply&) const = default;
};

[[nodiscard]] WireResult<void> encode_handshake_reply(std::string& out,
                                                      const HandshakeReply& reply);
// Reads the two fields; more fields are ignored. The caller checks the version window.
WireResult<HandshakeReply> decode_handshake_reply(Frame frame);

}  // namespace varnel::ibkr::wire
