#pragma once
// Test-only, compiled in when VARNEL_GUI_TEST_HOOKS is defined: with VARNEL_TEST_SNAPSHOT set
// to a file path, the page's scripts may call
//   window.webkit.messageHandlers.varnelTestSnapshot.postMessage("")
// which writes what the web view shows into that file as PNG and resolves with the JSON text
// {"path": ..., "width": ..., "height": ...}, or rejects with the reason. The path comes from
// the environment only; the page cannot choose where the file goes.

#include <webkit2/webkit2.h>

namespace varnel_gui::shell {

// Arms the hook for `view` when VARNEL_TEST_SNAPSHOT is set. GTK thread.
void arm_test_snapshot(WebKitWebView* view);

}  // namespace varnel_gui::shell
