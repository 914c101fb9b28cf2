#pragma once
// Errors of the TWS client: a code to branch on and a text that keeps the server's own words.

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <string>
#include <string_view>
#include <type_traits>

namespace varnel::ibkr {

// Failures the client itself detects.
enum class Errc {
  EarlyEof = 1,              // the server closed the socket before the session was ready
  UnsupportedServerVersion,  // the handshake named a version outside 176..200
  BadAddress,                // the address text is not host:port
  ConnectionLost,            // the socket dropped, or a frame could not be read
  NotConnected,              // a request on a connection that is closed or closing
  RequestNotSent,            // the request could not be encoded for this server version
  DataLost,                  // TWS reported 1101: subscriptions are gone
  TimedOut,                  // something did not arrive within its deadline
  BadHandshake,              // the server talked without ever sending the handshake reply
};

const boost::system::error_category& client_category() noexcept;
// Codes TWS sends in ERR_MSG (326, 309, 10197, ...). The category's text is only "TWS error N";
// the server's own text travels in Error::text.
const boost::system::error_category& tws_category() noexcept;

inline boost::system::error_code make_error_code(Errc e) noexcept {
  return {static_cast<int>(e), client_category()};
}
inline boost::system::error_code tws_error_code(int code) noexcept {
  return {code, tws_category()};
}

// A failure as the user sees it: `text` is complete and self-contained, e.g.
// "TWS error 326: Unable to connect as the client id is already in use. Retry with a unique
// client id." or "The server may be rejecting connections from this host: early eof".
struct Error {
  boost::system::error_code code;
  std::string text;

  const std::string& message() const noexcept { return text; }
  bool operator==(const Error&) const = default;
};

// An error TWS sent: "TWS error <code>: <text>".
Error tws_error(int code, std::string_view text);
// An error of the client's own: "<what>: <code's message>", or the code's message alone.
Error client_error(Errc code, std::string_view what = {});
// An I/O failure: "<what>: <system message>".
Error io_error(const boost::system::error_code& code, std::string_view what);

template <class T>
using Result = boost::system::result<T, Error>;

// Lets Result<T>::value() throw boost::system::system_error carrying the text.
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

}  // namespace varnel::ibkr

template <>
struct boost::system::is_error_code_enum<varnel::ibkr::Errc> : std::true_type {};
