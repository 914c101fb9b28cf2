/*
 * Looks up advice by refusal code in a fixed table and appends it to a message. The code comes
 * either directly from the caller or out of the reason's own text, which is parsed first. Text
 * without a recognised form or a known code passes through unchanged, so callers can send any
 * reason this way.
 */
#include "refusal_hints.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace varnel_gui {

namespace {

// The refusals met in practice, each ending in what to do. Market data is subscribed in IBKR
// Client Portal, under Settings > Market Data Subscriptions.
constexpr std::array<std::pair<int, std::string_view>, 9> kHints{{
    {200,
     "TWS knows no US stock by this symbol: check it (a share class is written with a space, "
     "e.g. BRK B)"},
    {309,
     "TWS allows only a few depth streams at once, and TWS's own windows and other API programs "
     "count: close one"},
    {354,
     "the account has no market data for this stock: subscribe to its exchange in Client Portal "
     "(Settings > Market Data Subscriptions), then connect again"},
    {10089,
     "programs like this one need their own (API) market data subscription: add it in Client "
     "Portal (Settings > Market Data Subscriptions), then connect again"},
    {10091,
     "programs like this one need their own (API) market data subscription: add it in Client "
     "Portal (Settings > Market Data Subscriptions), then connect again"},
    {10092,
     "TWS gives this account no depth for this stock: SMART depth needs a Level II (depth) "
     "subscription to at least one of its exchanges, in Client Portal (Settings > Market Data "
     "Subscriptions)"},
    {10168,
     "the account has no market data for this stock and delayed data is off: subscribe to its "
     "exchange in Client Portal (Settings > Market Data Subscriptions), then connect again"},
    {10189,
     "the tape needs real-time market data for this stock, and a login of the same user "
     "elsewhere (another TWS, the mobile app) takes it: check both, then connect again"},
    {10190,
     "TWS allows only a few tick-by-tick streams at once, and TWS's own Time & Sales windows and "
     "other API programs count: close one"},
}};

}  // namespace

// A linear search is enough for so short a table. The returned view points at a string literal, so
// it stays valid for the whole run.
std::optional<std::string_view> refusal_hint(int code) noexcept {
  for (const auto& [known, hint] : kHints) {
    if (known == code) return hint;
  }
  return std::nullopt;
}

// For "TWS error 309: Max number", removing the prefix leaves "309: Max number"; parsing gives 309
// and stops at the colon, and skipping ": " leaves "Max number". The returned words point into the
// caller's text and must not outlive it.
std::optional<TwsWords> tws_words(std::string_view reason) noexcept {
  constexpr std::string_view kTws = "TWS error ";
  if (!reason.starts_with(kTws)) return std::nullopt;
  reason.remove_prefix(kTws.size());
  int code = 0;
  const auto [end, ec] = std::from_chars(reason.data(), reason.data() + reason.size(), code);
  // Computed before the error check, which is fine: when no number is found, `end` is the start of
  // the text and `rest` is all of it. A number too large for int also sets `ec` and is refused
  // below.
  const std::string_view rest = reason.substr(static_cast<std::size_t>(end - reason.data()));
  if (ec != std::errc{} || !rest.starts_with(": ")) return std::nullopt;
  return TwsWords{code, rest.substr(2)};
}

std::string with_hint(std::string text, int code) {
  if (const auto hint = refusal_hint(code)) {
    text += " \u2014 ";
    text += *hint;
  }
  return text;
}

// The parsed words serve only to find the code; the hint goes after the whole reason, "TWS error"
// prefix included.
std::string with_hint(std::string_view reason) {
  const auto words = tws_words(reason);
  return words ? with_hint(std::string(reason), words->code) : std::string(reason);
}

}  // namespace varnel_gui
