// The rule is config's (varnel/config/symbol.hpp); nothing of the window's own is left here.
#include "symbol.hpp"
