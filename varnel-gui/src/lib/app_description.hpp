/*
 * The constants here feed the shell's constructor: the entry document is joined to the page origin
 * to form the first address loaded, and the identifier becomes the program name and class, so
 * changing it changes how desktops match the window.
 */
#pragma once
// The fixed description the window shell builds the application from.

#include "application.hpp"

namespace varnel_gui {

inline shell::AppDescription app_description() {
  shell::AppDescription description;
  description.product_name = "Ordelle";
  description.version = "0.1.0";
  description.identifier = "com.kestrix.varnel";
  description.window = shell::WindowDescription{
      .label = "main",
      .title = "Ordelle",
      .width = 1100,
      .height = 600,
      .min_width = 700,
      .min_height = 300,
  };
  description.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline';";
  description.resource_prefix = "/com/kestrix/varnel/page";
  description.entry_document = "index.html";
  return description;
}

}  // namespace varnel_gui
