// The window goes through XWayland only on a Wayland desktop that offers it and only when the
// user has not chosen a backend.

#include "display_backend.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace varnel_gui::shell {
namespace {

TEST(DisplayBackend, XWaylandOnlyWhenWaylandOffersItAndNoBackendIsChosen) {
  const struct {
    const char* wayland;
    const char* x11;
    const char* gdk_backend;
    std::optional<std::string_view> forced;
  } cases[] = {
      {"wayland-0", ":0", nullptr, "x11"},
      {"wayland-0", ":0", "", "x11"},                // set to nothing: not a choice
      {"wayland-0", ":0", "wayland", std::nullopt},  // the user's choice stands
      {"wayland-0", ":0", "x11", std::nullopt},      // GDK takes it by itself
      {"wayland-0", ":0", "*", std::nullopt},
      {"wayland-0", nullptr, nullptr, std::nullopt},  // no XWayland: Wayland it is
      {"wayland-0", "", nullptr, std::nullopt},
      {nullptr, ":0", nullptr, std::nullopt},  // an X11 session
      {"", ":0", nullptr, std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},  // no display: GTK says so
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forced_gdk_backend({c.wayland, c.x11, c.gdk_backend}), c.forced)
        << "WAYLAND_DISPLAY=" << (c.wayland ? c.wayland : "(unset)")
        << " DISPLAY=" << (c.x11 ? c.x11 : "(unset)")
        << " GDK_BACKEND=" << (c.gdk_backend ? c.gdk_backend : "(unset)");
  }
}

}  // namespace
}  // namespace varnel_gui::shell
