#include "events.hpp"

#include <nlohmann/json.hpp>

namespace varnel_gui::shell {
namespace {

using nlohmann::json;

// JSON string escaping is applied character by character, so pieces escaped apart and
// joined later read exactly as if the whole text had been escaped at once.
std::string escaped_for_string_literal(const std::string& text) {
  std::string quoted = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::optional<std::string> encode_event(std::string_view name, std::string_view json_payload) {
  if (!json::accept(json_payload)) return std::nullopt;
  std::string entry = "[";
  entry += json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace);
  entry += ',';
  entry += json_payload;
  entry += ']';
  return escaped_for_string_literal(entry);
}

std::string dispatch_script(const std::vector<std::string>& encoded) {
  if (encoded.empty()) return {};
  std::size_t size = 64;
  for (const auto& piece : encoded) size += piece.size() + 1;
  std::string script;
  script.reserve(size);
  script += "typeof window.";
  script += kDispatchFunction;
  script += " === \"function\" && window.";
  script += kDispatchFunction;
  script += "(\"[";
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (i > 0) script += ',';
    script += encoded[i];
  }
  script += "]\")";
  return script;
}

}  // namespace varnel_gui::shell
