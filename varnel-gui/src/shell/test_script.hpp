#pragma once
// Test-only, compiled in when VARNEL_GUI_TEST_HOOKS is defined: with VARNEL_TEST_SCRIPT set
// to a file, that file is read each time the page has finished loading (asynchronously, so it
// may be a FIFO that a test writes when it is ready; a load while a read is under way adds
// none), run in the page as the body of an async function, and its result logged as "Test
// script result: <JSON>" (or "Test script failed: <error>").

#include <webkit2/webkit2.h>

namespace varnel_gui::shell {

// Arms the hook for `view` when VARNEL_TEST_SCRIPT is set, and the snapshot hook of
// test_snapshot.hpp when VARNEL_TEST_SNAPSHOT is. GTK thread.
void arm_test_script(WebKitWebView* view);

}  // namespace varnel_gui::shell
