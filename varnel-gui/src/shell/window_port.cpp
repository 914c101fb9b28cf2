#include "window_port.hpp"

#include <spdlog/spdlog.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <exception>

#include "events.hpp"
#include "utf8.hpp"

namespace varnel_gui::shell {
namespace {

// Wayland leaves stacking to the compositor: a client cannot ask to stay above others, and
// gtk_window_set_keep_above does nothing there. Only the start-up's choice of XWayland helps.
constexpr const char* kNoKeepAboveOnWayland =
    "Always on top is not available on Wayland: start Varnel through XWayland (DISPLAY set, "
    "GDK_BACKEND unset)";

bool on_wayland(GtkWindow* window) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

// A window operation's callback, called exactly once: by the operation, or with the closed
// text when the queue drops the operation without running it.
class DoneOnce {
 public:
  DoneOnce(ShellPort::Done done, std::string closed_text)
      : done_(std::move(done)), closed_text_(std::move(closed_text)) {}
  DoneOnce(const DoneOnce&) = delete;
  DoneOnce& operator=(const DoneOnce&) = delete;
  ~DoneOnce() { call(closed_text_); }

  void call(ErrorText result) noexcept {
    ShellPort::Done done = std::move(done_);
    done_ = nullptr;
    if (!done) return;
    try {
      done(std::move(result));
    } catch (const std::exception& e) {
      // Nothing waits for this thread to learn of it; the operation itself is done.
      spdlog::error("A window operation's callback failed: {}", e.what());
    } catch (...) {
      spdlog::error("A window operation's callback failed");
    }
  }

 private:
  ShellPort::Done done_;
  std::string closed_text_;
};

}  // namespace

WindowPort::WindowPort(std::shared_ptr<MainQueue> queue, std::string label)
    : queue_(std::move(queue)), label_(std::move(label)), gtk_thread_(std::this_thread::get_id()) {}

void WindowPort::emit(std::string_view event, JsonText json_payload) {
  queue_->post(MainQueue::Event{encode_event(event, json_payload)});
}

bool WindowPort::try_emit(std::string_view event, JsonText& json_payload,
                          std::function<void()> room) {
  MainQueue::Event queued{encode_event(event, json_payload)};
  return queue_->try_post(queued, std::move(room));
}

void WindowPort::emit_latest(std::string_view event, JsonText json_payload) {
  queue_->post_latest(std::string(event), MainQueue::Event{encode_event(event, json_payload)});
}

void WindowPort::set_title(std::string title) {
  queue_->post([self = shared_from_this(), title = valid_utf8(title)] {
    if (self->window_ != nullptr) gtk_window_set_title(self->window_, title.c_str());
  });
}

void WindowPort::set_always_on_top(bool enabled, Done done) {
  on_gtk_thread(
      [this, enabled]() -> ErrorText {
        if (window_ == nullptr) return closed_text();
        // Turning it off there is already true, so only the request to turn it on fails.
        if (enabled && on_wayland(window_)) {
          spdlog::warn("Keeping the window on top refused: {}", kNoKeepAboveOnWayland);
          return std::string(kNoKeepAboveOnWayland);
        }
        gtk_window_set_keep_above(window_, enabled ? TRUE : FALSE);
        return std::nullopt;
      },
      std::move(done));
}

void WindowPort::close_window(Done done) {
  on_gtk_thread(
      [this]() -> ErrorText {
        if (window_ == nullptr) return closed_text();
        // As if the user had closed it: delete-event, then destroy, which ends the main loop.
        if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
          gtk_window_close(window_);
        } else {
          gtk_widget_destroy(GTK_WIDGET(window_));
        }
        return std::nullopt;
      },
      std::move(done));
}

void WindowPort::on_gtk_thread(std::function<ErrorText()> operation, Done done) {
  auto once = std::make_shared<DoneOnce>(std::move(done), closed_text());
  if (std::this_thread::get_id() == gtk_thread_) {
    once->call(operation());
    return;
  }
  // The task holds the port alive; a queue closed before the task runs destroys it, and
  // `once` then reports the window closed.
  const bool queued = queue_->post([self = shared_from_this(), once,
                                    operation = std::move(operation)] { once->call(operation()); });
  if (!queued) once->call(closed_text());
}

std::string WindowPort::closed_text() const {
  return "Window '" + label_ + "' is closed";
}

}  // namespace varnel_gui::shell
