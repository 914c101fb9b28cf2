#pragma once
// A typed symbol reaches a connection by the rule every program shares: see
// varnel/config/symbol.hpp.

#include "varnel/config/symbol.hpp"

namespace varnel_gui {

using varnel::config::check_symbol;

}  // namespace varnel_gui
