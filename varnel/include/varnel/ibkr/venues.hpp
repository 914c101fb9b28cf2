#pragma once
// The text of TWS's notice 2152, sent with a smart-depth request's id, read as its three lists:
// "Exchanges - Depth: IEX; NSDQ; Top: BYX; AMEX; Need additional market data permissions -
// Depth: BATS; ARCA; ".

#include <cstddef>
#include <string_view>

#include "varnel/records/venues.hpp"

namespace varnel::ibkr {

inline constexpr int kVenuesNotice = 2152;
// Bounds on what one notice can make us hold, whatever the peer sends.
inline constexpr std::size_t kMaxVenues = 32;  // per list; later ones are dropped

// Never fails. Items are separated by ';'; an item with a ':' starts a list named by the words
// before it ("... Depth", "Top"), and once the words name permissions ("Need additional market
// data permissions") every later venue, Depth or Top, is one the account may not see. Blanks
// and control bytes around a name are dropped, empty items and repeats skipped, names cut to
// the client's name limit (never inside a UTF-8 sequence); other bytes are kept as sent, for the
// writers to escape. Venues before any list's name, or under a name it does not know, are
// passed over.
feed::Venues parse_venues(std::string_view text);

}  // namespace varnel::ibkr
