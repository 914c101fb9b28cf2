/*
 * Runs a script file in the page after a finished load, as a chain of callbacks on the GTK thread.
 * The load signal starts an asynchronous read, the end of the read hands the text to the page, and
 * the end of that call logs the outcome. The steps share one TestScript, whose flag admits a
 * single read at a time.
 */
#include "test_script.hpp"

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

#include "test_snapshot.hpp"

namespace varnel_gui::shell {
namespace {

struct TestScript {
  std::string path;
  bool reading = false;  // a read of `path` is under way
};

void on_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    spdlog::error("Test script failed: {}", error != nullptr ? error->message : "no result");
    if (error != nullptr) g_error_free(error);
    return;
  }
  // Null for a value that has no JSON form, such as undefined.
  gchar* json = jsc_value_to_json(value, 0);
  spdlog::info("Test script result: {}", json != nullptr ? json : "undefined");
  g_free(json);
  g_object_unref(value);
}

struct Read {
  WebKitWebView* view;                 // a reference
  std::shared_ptr<TestScript> script;  // the view's handler may be gone when the read ends
};

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<Read*>(data);
  WebKitWebView* view = read->view;
  // Cleared before the outcome is looked at, so a failed read does not keep the next load from
  // trying again.
  read->script->reading = false;
  char* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_load_contents_finish(G_FILE(source), result, &contents, &length, nullptr, &error)) {
    spdlog::error("Test script failed: cannot read it: {}", error->message);
    g_error_free(error);
  } else {
    // Only starts the script; on_result receives its value or error later.
    webkit_web_view_call_async_javascript_function(view, contents, static_cast<gssize>(length),
                                                   nullptr, nullptr, "varnel-test-script", nullptr,
                                                   &on_result, nullptr);
    g_free(contents);
  }
  g_object_unref(view);
  delete read;
}

// If a second load finishes while a FIFO still has no writer, no read is added, and the text that
// arrives later runs in whatever page the view shows by then.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const auto& script = *static_cast<std::shared_ptr<TestScript>*>(data);
  if (event != WEBKIT_LOAD_FINISHED || script->reading) return;
  script->reading = true;
  GFile* file = g_file_new_for_path(script->path.c_str());
  // The view reference and the share of the script keep both alive until on_read, which gives them
  // up.
  g_file_load_contents_async(file, nullptr, &on_read,
                             new Read{WEBKIT_WEB_VIEW(g_object_ref(view)), script});
  g_object_unref(file);
}

}  // namespace

void arm_test_script(WebKitWebView* view) {
  arm_test_snapshot(view);
  const char* path = g_getenv("VARNEL_TEST_SCRIPT");
  if (path == nullptr || *path == '\0') return;
  spdlog::warn("Test hook: the page will run the script {} each time it has loaded", path);
  // The signal handler owns this heap copy of the shared pointer, and the closure's destroy
  // function deletes it when the handler goes.
  auto* script = new std::shared_ptr<TestScript>(std::make_shared<TestScript>(TestScript{path}));
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(&on_load_changed), script,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<TestScript>*>(data); },
      GConnectFlags{});
}

}  // namespace varnel_gui::shell
