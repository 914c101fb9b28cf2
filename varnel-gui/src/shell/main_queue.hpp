#pragma once
// The one way into the GTK thread. Any thread posts; the GTK main loop takes everything
// queued in one pass, in order, delivering each run of consecutive events as one batch.

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace varnel_gui::shell {

class MainQueue {
 public:
  struct Event {
    std::string encoded;  // from encode_event
  };
  using Task = std::function<void()>;
  using Item = std::variant<Event, Task>;
  // Receives one run of consecutive events, oldest first. GTK thread.
  using EventSink = std::function<void(std::vector<std::string>& encoded)>;

  MainQueue(GMainContext* context, EventSink deliver);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. False once the queue is closed; the item is then dropped.
  bool post(Item item);

  // Drops what is queued; later posts return false. Tasks dropped here are destroyed
  // without running (a waiting caller sees its promise broken). Any thread.
  void close();

 private:
  static gboolean on_ready(gpointer self);
  void drain();

  GMainContext* context_;
  EventSink deliver_;
  std::mutex mutex_;
  std::deque<Item> items_;
  GSource* source_ = nullptr;  // attached while items wait for a pass
  bool closed_ = false;
};

}  // namespace varnel_gui::shell
