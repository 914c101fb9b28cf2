#pragma once
// What the end of one of a session's streams asks of it, by the error that ended it.

#include "varnel/ibkr/error.hpp"
#include "varnel/ibkr/error_codes.hpp"

namespace varnel::feed::detail {

// What a stream's end asks of the session.
enum class EndMeans { Fail, Resubscribe, Reconnect };

inline EndMeans meaning_of(const ibkr::Error& why) {
  if (why.code.category() != ibkr::tws_category()) {
    // A request this TWS cannot be sent (the encoder refused it) is that request's failure:
    // asking again, or on a new connection, would only fail the same way.
    if (why.code == ibkr::make_error_code(ibkr::Errc::RequestNotSent)) return EndMeans::Fail;
    // The client's own: the connection went away (or was never there for this request).
    return EndMeans::Reconnect;
  }
  switch (ibkr::classify(why.code.value()).kind) {
    case ibkr::CodeClass::Resubscribe:
    case ibkr::CodeClass::DataLost:
      return EndMeans::Resubscribe;
    case ibkr::CodeClass::ConnectionLost:
      return EndMeans::Reconnect;
    default:
      return EndMeans::Fail;
  }
}

}  // namespace varnel::feed::detail
