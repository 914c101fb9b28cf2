/*
 * Builds the client's Error values, each pairing a boost error code with a readable text, over two
 * categories that keep the client's own failures apart from the numbers TWS sends.
 */
#include "varnel/ibkr/error.hpp"

#include <fmt/format.h>

#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

namespace varnel::ibkr {
namespace {

class ClientCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "varnel.ibkr"; }
  std::string message(int ev) const override {
    // No default label, so a compiler that checks enum switches can point out an Errc left without
    // a text.
    switch (static_cast<Errc>(ev)) {
      case Errc::EarlyEof:
        return "early eof";
      case Errc::UnsupportedServerVersion:
        return "server version outside 176..200";
      case Errc::BadAddress:
        return "address is not host:port";
      case Errc::ConnectionLost:
        return "connection to TWS lost";
      case Errc::NotConnected:
        return "not connected to TWS";
      case Errc::RequestNotSent:
        return "request could not be sent";
      case Errc::DataLost:
        return "TWS lost its market data connection";
      case Errc::TimedOut:
        return "no answer in time";
      case Errc::BadHandshake:
        return "no handshake reply";
    }
    // Reached by a number that matches no Errc: 99 gives "unknown TWS client error 99".
    return fmt::format("unknown TWS client error {}", ev);
  }
};

class TwsCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tws"; }
  // Only the number is known here; the wording TWS sent travels in the Error's text, put there by
  // tws_error.
  std::string message(int ev) const override { return fmt::format("TWS error {}", ev); }
};

}  // namespace

const boost::system::error_category& client_category() noexcept {
  // Boost tells such categories apart by address, so every code must refer to this one instance.
  static const ClientCategory category;
  return category;
}

const boost::system::error_category& tws_category() noexcept {
  static const TwsCategory category;
  return category;
}

Error tws_error(int code, std::string_view text) {
  return {tws_error_code(code), fmt::format("TWS error {}: {}", code, text)};
}

Error client_error(Errc code, std::string_view what) {
  const auto ec = make_error_code(code);
  // Without a context the text is the bare message, with no leading colon; "REQ_CURRENT_TIME" with
  // NotConnected gives "REQ_CURRENT_TIME: not connected to TWS".
  if (what.empty()) return {ec, ec.message()};
  return {ec, fmt::format("{}: {}", what, ec.message())};
}

Error io_error(const boost::system::error_code& code, std::string_view what) {
  return {code, fmt::format("{}: {}", what, code.message())};
}

void throw_exception_from_error(const Error& e, const boost::source_location& loc) {
  // Passing loc on makes the exception report the place the caller gave, not this line.
  boost::throw_exception(boost::system::system_error(e.code, e.text), loc);
}

}  // namespace varnel::ibkr
