#pragma once
// Events on their way to the page. The emitting thread does the costly part (escaping the
// payload); the GTK thread only joins ready pieces into one script per main-loop pass, which
// the bridge script unpacks with JSON.parse. The payload is valid JSON by its type, so it is
// not parsed here.

#include <string>
#include <string_view>
#include <vector>

#include "varnel/json/json_text.hpp"

namespace varnel_gui::shell {

// The page-side function the bridge script defines to receive a batch of events.
inline constexpr std::string_view kDispatchFunction = "__varnel_dispatch";

// One event as a piece of a JavaScript string literal holding ["<name>",<payload>]: JSON
// string escaping, so the literal holds exactly that text. `name` may be any bytes (invalid
// UTF-8 is replaced). Any thread.
std::string encode_event(std::string_view name, const varnel::json::JsonText& payload);

// The script that delivers `encoded` events, in order, in one call. Empty input gives an
// empty script.
std::string dispatch_script(const std::vector<std::string>& encoded);

}  // namespace varnel_gui::shell
