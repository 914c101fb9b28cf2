#include "symbol.hpp"

#include <glib.h>

#include <memory>

namespace varnel_gui {

namespace {

// The Unicode White_Space property: GLib's test covers the separators and the ASCII controls
// except vertical tab and next line.
bool is_white_space(gunichar c) {
  return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

struct GFreeDeleter {
  void operator()(gchar* p) const noexcept { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

std::string normalise_symbol(std::string_view typed) {
  const GString valid(g_utf8_make_valid(typed.data(), static_cast<gssize>(typed.size())));
  const gchar* begin = valid.get();
  const gchar* end = begin + std::char_traits<char>::length(begin);
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (begin < end) {
    const gchar* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !is_white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  const GString upper(g_utf8_strup(begin, end - begin));
  return std::string(upper.get());
}

}  // namespace varnel_gui
