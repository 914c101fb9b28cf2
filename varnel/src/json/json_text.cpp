#include "varnel/json/json_text.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

namespace varnel::json {

std::optional<JsonText> JsonText::checked(std::string text) {
  // nlohmann's parser is strict RFC 8259 and refuses invalid UTF-8 in strings, but it takes a
  // NUL byte for the end of the input: "null\0anything" would pass. JSON never holds a raw NUL.
  if (text.find('\0') != std::string::npos || !nlohmann::json::accept(text)) return std::nullopt;
  return JsonText(std::move(text));
}

std::ostream& operator<<(std::ostream& os, const JsonText& text) {
  return os << text.text_;
}

}  // namespace varnel::json
