/*
 * Polls an X display until a direct child of the root window is viewable and carries the wanted
 * title, then reports its size, minimum size hint and class. find_window holds the connection and
 * watches the deadline; on each pass it hands the children one by one to facts_of, whose nullopt
 * means "not this one" and moves the search on.
 */
#include "x_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <thread>

namespace varnel_gui::testing {
namespace {

std::optional<XWindowFacts> facts_of(Display* x, Window window, const std::string& title) {
  char* name = nullptr;
  if (!XFetchName(x, window, &name) || name == nullptr) return std::nullopt;
  const bool named = title == name;
  // Xlib allocated the name, so it is compared first and freed before any return below.
  XFree(name);
  XWindowAttributes attributes;
  if (!named || !XGetWindowAttributes(x, window, &attributes) ||
      attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  XWindowFacts facts;
  facts.width = attributes.width;
  facts.height = attributes.height;
  XSizeHints hints{};
  long supplied = 0;
  // The minimum counts only when PMinSize is flagged; otherwise both fields keep their -1.
  if (XGetWMNormalHints(x, window, &hints, &supplied) && (hints.flags & PMinSize)) {
    facts.min_width = hints.min_width;
    facts.min_height = hints.min_height;
  }
  XClassHint class_hint{};
  if (XGetClassHint(x, window, &class_hint)) {
    if (class_hint.res_class != nullptr) facts.wm_class = class_hint.res_class;
    XFree(class_hint.res_name);
    XFree(class_hint.res_class);
  }
  return facts;
}

}  // namespace

std::optional<XWindowFacts> find_window(const std::string& display, const std::string& title,
                                        Clock::time_point deadline) {
  std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(display.c_str()), &XCloseDisplay);
  if (!x) return std::nullopt;
  // A deadline already past gives nullopt without a single query.
  while (Clock::now() < deadline) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<XWindowFacts> found;
    if (XQueryTree(x.get(), DefaultRootWindow(x.get()), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) found = facts_of(x.get(), children[i], title);
      if (children != nullptr) XFree(children);
    }
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

}  // namespace varnel_gui::testing
