/*
 * Lets script in the application's page ask for a PNG of the visible web view, and answers each
 * request asynchronously. Arming puts a copy of the target path on the view and then connects and
 * registers the message handler. A message from the page becomes a heap-allocated request that
 * travels through the snapshot call to its callback, which writes the file and replies with path
 * and size, or with the reason for failure. The request owns references that must last until that
 * reply.
 */
#include "test_snapshot.hpp"

#include <cairo.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <string>

#include "scheme.hpp"

namespace varnel_gui::shell {
namespace {

// One string serves as the script handler's name, the detail of the signal and the key of the path
// stored on the view, so the three cannot drift apart.
constexpr const char* kHandler = "varnelTestSnapshot";

// One request in flight. It holds its own reference on `reply` and `context`, which finish()
// releases.
struct Pending {
  std::string path;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Ends the request on success and failure alike: it replies, drops both references and deletes
// `pending`. Each path through on_snapshot calls it once and must not touch `pending` afterwards.
void finish(Pending* pending, bool ok, const std::string& text) {
  if (ok) {
    JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    spdlog::error("Test snapshot failed: {}", text);
    webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    // `error` may be unset even without a surface, hence the fallback text. The message is copied
    // because the GError is freed before the reply goes out.
    const std::string reason = error != nullptr ? error->message : "no image";
    if (error != nullptr) g_error_free(error);
    finish(pending, false, "the web view gave no snapshot: " + reason);
    return;
  }
  const cairo_status_t status = cairo_surface_write_to_png(surface, pending->path.c_str());
  // The size is read before the surface is destroyed, since the log line and the reply need it
  // later.
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    finish(pending, false, "cannot write " + pending->path + ": " + cairo_status_to_string(status));
    return;
  }
  spdlog::info("Test snapshot written: {} ({}x{})", pending->path, width, height);
  const nlohmann::json reply = {{"path", pending->path}, {"width", width}, {"height", height}};
  // The path comes from the environment and may not be valid UTF-8. With the default handler
  // dump() would throw on it, out of a callback that C code invokes.
  finish(pending, true, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  if (!is_page_uri(webkit_web_view_get_uri(view))) {
    // The refusal is sent within the signal handler, so no extra reference or Pending is needed.
    webkit_script_message_reply_return_error_message(
        reply, "Refused: the call did not come from the application's page");
    return TRUE;
  }
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kHandler));
  // The image arrives after this handler has returned, so the reply and the script context need
  // references of their own to survive until then.
  auto* pending = new Pending{path != nullptr ? path : "", webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, &on_snapshot, pending);
  return TRUE;  // answered in on_snapshot
}

}  // namespace

void arm_test_snapshot(WebKitWebView* view) {
  const char* path = g_getenv("VARNEL_TEST_SNAPSHOT");
  if (path == nullptr || *path == '\0') return;
  spdlog::warn("Test hook: the page may write snapshots of the window to {}", path);
  // The view owns this copy, and GObject frees it with g_free when the view goes or the key is set
  // again.
  g_object_set_data_full(G_OBJECT(view), kHandler, g_strdup(path), &g_free);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  // Disconnected by GObject when the view goes.
  g_signal_connect_object(content, signal.c_str(), G_CALLBACK(&on_message), view, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                         nullptr);
}

}  // namespace varnel_gui::shell
