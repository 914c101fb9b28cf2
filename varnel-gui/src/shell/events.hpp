#pragma once
// Events on their way to the page. The emitting thread does the costly part (checking and
// escaping the payload); the GTK thread only joins ready pieces into one script per
// main-loop pass, which the bridge script unpacks with JSON.parse.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_gui::shell {

// The page-side function the bridge script defines to receive a batch of events.
inline constexpr std::string_view kDispatchFunction = "__varnel_dispatch";

// One event as a piece of a JavaScript string literal holding ["<name>",<payload>]. Returns
// nullopt when `json_payload` is not exactly one valid JSON value. Any thread.
std::optional<std::string> encode_event(std::string_view name, std::string_view json_payload);

// The script that delivers `encoded` events, in order, in one call. Empty input gives an
// empty script.
std::string dispatch_script(const std::vector<std::string>& encoded);

}  // namespace varnel_gui::shell
