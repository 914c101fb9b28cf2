/*
 * Picks X11 only when both displays are offered and no backend is named, judging solely by the
 * values passed in.
 */
#include "display_backend.hpp"

namespace varnel_gui::shell {
namespace {

bool is_set(const char* value) {
  return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string_view> forced_gdk_backend(const DisplayEnvironment& env) {
  if (is_set(env.wayland_display) && is_set(env.x11_display) && !is_set(env.gdk_backend)) {
    return "x11";
  }
  return std::nullopt;
}

}  // namespace varnel_gui::shell
