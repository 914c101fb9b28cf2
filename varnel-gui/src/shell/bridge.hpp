#pragma once
// The GTK side of the page bridge: page calls arrive as script messages with a reply, are
// checked against the command table and handed to their command; answers and events go back
// to the page.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "main_queue.hpp"
#include "shell_port.hpp"

namespace varnel_gui::shell {

// The name of the script message channel (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageChannel = "varnel";

class Bridge {
 public:
  // Registers the channel on `manager`. GTK thread. Answers travel through `queue`, which
  // must be closed before this object is destroyed.
  Bridge(WebKitUserContentManager* manager, CommandTable commands,
         std::shared_ptr<MainQueue> queue);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The view whose page may call in and receives events; nullptr once it is destroyed.
  void attach(WebKitWebView* view) { view_ = view; }

  // Delivers a run of encoded events to the page in one script call, and calls `finished`
  // once the page has run it (or failed to: a page that went away or a web process that
  // ended). Returns false, without calling `finished`, when no page of ours is shown and the
  // events are dropped. GTK thread. (MainQueue's EventSink.)
  bool deliver(std::vector<std::string>& encoded, MainQueue::Finished finished);

 private:
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // for building the reply's value
  };

  static void on_script_done(GObject* view, GAsyncResult* result, gpointer finished);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);
  Reply make_reply(const std::string& command, std::uint64_t id);
  void answer(std::uint64_t id, bool ok, const std::string& text);
  bool page_is_ours() const;

  WebKitUserContentManager* manager_;
  CommandTable commands_;
  std::shared_ptr<MainQueue> queue_;
  WebKitWebView* view_ = nullptr;
  gulong handler_id_ = 0;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, Pending> pending_;  // GTK thread only
};

}  // namespace varnel_gui::shell
