/*
 * Carries page calls in and answers and events out, all over one web view. handle() turns a script
 * message into a checked command, parks the page's reply in pending_ under a fresh number and
 * starts the command. Whichever thread answers, the result goes through the queue, so answer()
 * settles the reply on the GTK thread. Events go the other way through deliver(), and
 * on_script_done() tells the queue when the page has finished with a batch.
 */
#include "bridge.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <string_view>

#include "calls.hpp"
#include "events.hpp"
#include "scheme.hpp"
#include "utf8.hpp"

namespace varnel_gui::shell {
namespace {

// For refusals made before an entry in pending_ exists: the reply is settled at once, so no
// reference to it is taken. The text can quote what the page sent, hence the UTF-8 repair.
void fail(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, valid_utf8(text).c_str());
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* manager, CommandTable commands,
               std::shared_ptr<MainQueue> queue)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
      commands_(std::move(commands)),
      queue_(std::move(queue)) {
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  // Connected before the channel is registered, so no message can arrive without a handler. The
  // channel name in the signal's detail keeps other channels' messages away from it.
  handler_id_ = g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kMessageChannel,
                                                                         nullptr);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, kMessageChannel);
  g_signal_handler_disconnect(manager_, handler_id_);
  // Calls still unanswered here get no answer; only the references that handle() took are given
  // back.
  for (auto& [id, pending] : pending_) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
  g_object_unref(manager_);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->handle(value, reply);
  return TRUE;
}

// Asked again for each call and each batch, since the view may have navigated in between.
bool Bridge::page_is_ours() const {
  return view_ != nullptr && is_page_uri(webkit_web_view_get_uri(view_));
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Every path answers: an unanswered message would resolve the page's promise with undefined.
  if (!page_is_ours()) {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    spdlog::warn("Refused a page call from {}: not the application's page",
                 uri != nullptr ? uri : "(no page)");
    fail(reply, "Refused: the call did not come from the application's page");
    return;
  }
  if (!jsc_value_is_string(value)) {
    fail(reply, "Malformed bridge message: expected JSON text");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message(text != nullptr ? text : "");
  g_free(text);

  auto parsed = parse_call(message, commands_);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    fail(reply, *error);
    return;
  }
  auto& call = std::get<PageCall>(parsed);
  // Refers into commands_, not into `call`, so it stays valid after the arguments are moved out
  // below.
  const std::string& name = call.command->name;
  const std::uint64_t id = next_id_++;
  // The signal lends the reply and the value only while its handler runs, and the command may
  // answer long after that, so the entry holds its own references until answer() or the destructor
  // drops them.
  pending_.emplace(id, Pending{webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  const Reply answer_to = make_reply(name, id);
  try {
    call.command->run(std::move(call.args), answer_to);
  } catch (const std::exception& e) {
    spdlog::error("Command '{}' could not be started: {}", name, e.what());
    // Takes the same route as an answer from the command itself. If both reach answer(), the first
    // settles the reply and the second finds no entry.
    answer_to.reject("Command '" + name + "' failed: " + e.what());
  }
}

Reply Bridge::make_reply(const std::string& command, std::uint64_t id) {
  // Runs on the answering thread: the checks happen there, the GTK thread only answers.
  // `this` is safe in the task: the queue is closed before the bridge goes away.
  return Reply(command, [queue = queue_, self = this, id, command](bool ok, std::string text) {
    if (ok && !is_json(text)) {
      spdlog::error("Command '{}' replied with text that is not JSON", command);
      ok = false;
      text = "Command '" + command + "' produced a reply that is not valid JSON";
    }
    // Only error text needs repair: a successful answer has already passed the UTF-8 check in
    // is_json().
    if (!ok) text = valid_utf8(text);
    queue->post([self, id, ok, text = std::move(text)] { self->answer(id, ok, text); });
  });
}

void Bridge::answer(std::uint64_t id, bool ok, const std::string& text) {
  // Taking the entry out makes each number settle at most once; the extracted node keeps the entry
  // alive until the references are dropped below.
  auto node = pending_.extract(id);
  if (node.empty()) return;
  const Pending& pending = node.mapped();
  if (ok) {
    // The page's promise resolves with the JSON text as a string, not with a parsed value.
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, text.c_str());
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

bool Bridge::deliver(std::vector<std::string>& encoded, MainQueue::Finished finished) {
  if (!page_is_ours()) return false;  // no page of ours, so no listener either
  const std::string script = dispatch_script(encoded);
  // The callback owns only `finished`, never the bridge: it may come after the bridge, the
  // view's widget or the page is gone (the task keeps the view object itself alive).
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, &Bridge::on_script_done,
                                      new MainQueue::Finished(std::move(finished)));
  return true;
}

void Bridge::on_script_done(GObject* view, GAsyncResult* result, gpointer finished) {
  // Takes back the copy that deliver() allocated, so it is freed on every way out. Success and
  // failure both go on to call it: a batch that never reported would keep one of the queue's two
  // places, and two of those would hold back later events and the answers queued behind them.
  const std::unique_ptr<MainQueue::Finished> done(static_cast<MainQueue::Finished*>(finished));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) {
    g_object_unref(value);
  } else {
    // A page that is reloading or gone; its next load asks for the state anew.
    spdlog::debug("An event batch did not run in the page: {}",
                  error != nullptr ? error->message : "no result");
    if (error != nullptr) g_error_free(error);
  }
  (*done)();
}

}  // namespace varnel_gui::shell
