#pragma once
// The form in which a typed symbol reaches a connection: Unicode white space stripped from both
// ends, then upper-cased with the full Unicode mapping ("ß" becomes "SS").

#include <string>
#include <string_view>

namespace varnel_gui {

// Invalid UTF-8 is repaired first (each bad byte becomes U+FFFD), so any input gives valid text.
std::string normalise_symbol(std::string_view typed);

}  // namespace varnel_gui
