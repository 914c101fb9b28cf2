#pragma once
// GTK and WebKit take only valid UTF-8; a broker's or a command's text may be anything.

#include <glib.h>

#include <string>

namespace varnel_gui::shell {

// `text` with every invalid sequence replaced by U+FFFD.
inline std::string valid_utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

}  // namespace varnel_gui::shell
