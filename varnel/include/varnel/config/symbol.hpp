#pragma once
// The one rule for a stock symbol, wherever it comes from (the window's command line and its
// "connect" command, varnel-tap's SYMBOL): blanks trimmed from both ends, letters upper-cased,
// then printable ASCII only (a blank inside is kept: IB writes Berkshire's B shares "BRK B"),
// not empty, at most kMaxSymbolBytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel::config {

inline constexpr std::size_t kMaxSymbolBytes = 32;

struct CheckedSymbol {
  std::string symbol;  // normalised, e.g. "BRK B"; empty exactly when `error` is set
  // Why the text is not a symbol, naming it as given with every byte outside printable ASCII
  // written as \xHH (so a control character cannot reach a terminal or a status line), e.g.
  // `Symbol "AB\xC3\x89" is not printable ASCII`. One line; empty when valid.
  std::string error;

  bool valid() const noexcept { return error.empty(); }
};

// Blanks are the ASCII white-space characters (space, \t, \n, \v, \f, \r).
CheckedSymbol check_symbol(std::string_view typed);

}  // namespace varnel::config
