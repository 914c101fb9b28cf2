#pragma once
// GLib, GTK and WebKit report through GLib's structured log; this passes those records into
// the process logger, under its level, with the log domain as the target. WebKit's child
// processes write to their own standard error and are not covered.

namespace varnel_gui::shell {

// Installs the GLib log writer. Once, early in main, after the logger is installed and
// before any GLib call that may log. Throws ShellError when no default logger exists.
void route_glib_log();

}  // namespace varnel_gui::shell
