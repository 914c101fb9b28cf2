#pragma once
// The files compiled into the program (page, bridge script, window icon), read from GResource.

#include <gio/gio.h>

#include <string>
#include <string_view>

namespace varnel_gui::shell {

inline constexpr std::string_view kResourceRoot = "/com/kestrix/varnel";
inline constexpr std::string_view kBridgeScript = "/com/kestrix/varnel/shell/bridge.js";
inline constexpr std::string_view kWindowIcon = "/com/kestrix/varnel/icons/128x128.png";

// The embedded file at `path`, or nullptr when there is none. Caller unrefs. Any thread.
GBytes* find_resource(const std::string& path);

// The embedded file at `path` as text; throws ShellError naming the path when it is missing.
std::string resource_text(const std::string& path);

// The MIME type to serve a page file with, from its extension.
const char* content_type_for(std::string_view name);

}  // namespace varnel_gui::shell
