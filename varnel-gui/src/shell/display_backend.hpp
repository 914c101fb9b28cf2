#pragma once
// Which of GDK's display backends the window uses, decided from the environment before GTK
// starts. Free of GTK, so the rule is tested as a table.

#include <optional>
#include <string_view>

namespace varnel_gui::shell {

// The variables the choice reads; nullptr for one that is not set.
struct DisplayEnvironment {
  const char* wayland_display = nullptr;  // WAYLAND_DISPLAY
  const char* x11_display = nullptr;      // DISPLAY
  const char* gdk_backend = nullptr;      // GDK_BACKEND
};

// "x11" on a Wayland desktop that also offers XWayland (WAYLAND_DISPLAY and DISPLAY set) when
// the user has not chosen a backend (GDK_BACKEND unset): a Wayland window cannot be kept above
// others, an XWayland one can. Otherwise nothing, and GTK's own choice stands. A variable set
// to the empty string counts as unset.
std::optional<std::string_view> forced_gdk_backend(const DisplayEnvironment& env);

}  // namespace varnel_gui::shell
