#pragma once
// What a window manager would see of a top-level window, read over the X protocol. Kept
// apart from the tests because Xlib's macros (None, Bool) collide with GoogleTest.

#include <optional>
#include <string>

#include "child_process.hpp"

namespace varnel_gui::testing {

using varnel::test_support::ChildProcess;
using varnel::test_support::Clock;

struct XWindowFacts {
  int width = 0;
  int height = 0;
  int min_width = -1;  // -1: no minimum size hint
  int min_height = -1;
  std::string wm_class;  // the class half of WM_CLASS, which docks match StartupWMClass with
};

// Waits until `display` shows a viewable top-level window named `title`; nullopt at the
// deadline or when the display cannot be opened.
std::optional<XWindowFacts> find_window(const std::string& display, const std::string& title,
                                        Clock::time_point deadline);

}  // namespace varnel_gui::testing
