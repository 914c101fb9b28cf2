#include "window_port.hpp"

#include <spdlog/spdlog.h>

#include <future>

#include "events.hpp"
#include "utf8.hpp"

namespace varnel_gui::shell {

WindowPort::WindowPort(std::shared_ptr<MainQueue> queue, std::string label)
    : queue_(std::move(queue)), label_(std::move(label)), gtk_thread_(std::this_thread::get_id()) {}

void WindowPort::emit(std::string_view event, std::string json_payload) {
  auto encoded = encode_event(event, json_payload);
  if (!encoded) {
    spdlog::error("Dropped the event '{}': its payload is not valid JSON", event);
    return;
  }
  queue_->post(MainQueue::Event{std::move(*encoded)});
}

void WindowPort::set_title(std::string title) {
  queue_->post([self = shared_from_this(), title = valid_utf8(title)] {
    if (self->window_ != nullptr) gtk_window_set_title(self->window_, title.c_str());
  });
}

ErrorText WindowPort::set_always_on_top(bool enabled) {
  return on_gtk_thread([this, enabled]() -> ErrorText {
    if (window_ == nullptr) return closed_text();
    gtk_window_set_keep_above(window_, enabled ? TRUE : FALSE);
    return std::nullopt;
  });
}

ErrorText WindowPort::close_window() {
  return on_gtk_thread([this]() -> ErrorText {
    if (window_ == nullptr) return closed_text();
    // As if the user had closed it: delete-event, then destroy, which ends the main loop.
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
      gtk_window_close(window_);
    } else {
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
    return std::nullopt;
  });
}

ErrorText WindowPort::on_gtk_thread(std::function<ErrorText()> operation) {
  if (std::this_thread::get_id() == gtk_thread_) return operation();
  auto done = std::make_shared<std::promise<ErrorText>>();
  auto result = done->get_future();
  // The task holds the port alive; a queue closed before the task runs breaks the promise.
  const bool queued =
      queue_->post([self = shared_from_this(), done, operation] { done->set_value(operation()); });
  if (!queued) return closed_text();
  try {
    return result.get();
  } catch (const std::future_error&) {
    return closed_text();
  }
}

std::string WindowPort::closed_text() const {
  return "Window '" + label_ + "' is closed";
}

}  // namespace varnel_gui::shell
