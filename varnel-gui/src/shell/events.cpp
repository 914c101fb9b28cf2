#include "events.hpp"

#include "varnel/json/text_writer.hpp"

namespace varnel_gui::shell {

std::string encode_event(std::string_view name, const varnel::json::JsonText& payload) {
  std::string quoted_name;
  varnel::json::append_string(quoted_name, name);
  // Escaping the entry's pieces apart gives the escaping of the whole entry, since each piece is
  // valid UTF-8 on its own. The brackets and the comma need no escape.
  std::string entry;
  entry.reserve(payload.view().size() + payload.view().size() / 4 + 2 * quoted_name.size() + 8);
  entry += '[';
  varnel::json::append_escaped(entry, quoted_name);
  entry += ',';
  varnel::json::append_escaped(entry, payload.view());
  entry += ']';
  return entry;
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
