#pragma once
// The shell's side of ShellPort: events go through the main queue as ready-made pieces; window
// operations are posted to the GTK thread and report through their callbacks.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "main_queue.hpp"
#include "shell_port.hpp"

namespace varnel_gui::shell {

class WindowPort final : public ShellPort, public std::enable_shared_from_this<WindowPort> {
 public:
  // Construct on the GTK thread.
  WindowPort(std::shared_ptr<MainQueue> queue, std::string label);

  void emit(std::string_view event, JsonText json_payload) override;
  bool try_emit(std::string_view event, JsonText& json_payload,
                std::function<void()> room) override;
  void emit_latest(std::string_view event, JsonText json_payload) override;
  void set_title(std::string title) override;
  void set_always_on_top(bool enabled, Done done) override;
  void close_window(Done done) override;

  // The window the operations act on; nullptr once it is destroyed. GTK thread.
  void attach_window(GtkWindow* window) { window_ = window; }

 private:
  void on_gtk_thread(std::function<ErrorText()> operation, Done done);
  std::string closed_text() const;

  std::shared_ptr<MainQueue> queue_;
  std::string label_;
  std::thread::id gtk_thread_;
  GtkWindow* window_ = nullptr;  // GTK thread only
};

}  // namespace varnel_gui::shell
