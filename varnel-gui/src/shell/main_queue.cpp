#include "main_queue.hpp"

#include <utility>

namespace varnel_gui::shell {

MainQueue::MainQueue(GMainContext* context, EventSink deliver)
    : context_(g_main_context_ref(context)), deliver_(std::move(deliver)) {}

MainQueue::~MainQueue() {
  close();
  g_main_context_unref(context_);
}

bool MainQueue::post(Item item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    if (source_ != nullptr) return true;
    // Below redraw priority: while the window is busy drawing, events pile up and go out
    // together in the next pass instead of one script call each.
    source_ = g_idle_source_new();
    g_source_set_priority(source_, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(source_, &MainQueue::on_ready, this, nullptr);
    g_source_set_static_name(source_, "varnel main queue");
    // Attached under the lock so close() cannot destroy it before it is attached.
    g_source_attach(source_, context_);
  }
  return true;
}

void MainQueue::close() {
  std::deque<Item> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
    std::swap(source, source_);
  }
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // `dropped` is destroyed here, outside the lock.
}

gboolean MainQueue::on_ready(gpointer self) {
  static_cast<MainQueue*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<Item> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
    if (source_ != nullptr) {
      g_source_unref(source_);
      source_ = nullptr;
    }
  }
  std::vector<std::string> events;
  auto flush = [&] {
    if (events.empty()) return;
    deliver_(events);
    events.clear();
  };
  for (Item& item : items) {
    if (auto* event = std::get_if<Event>(&item)) {
      events.push_back(std::move(event->encoded));
      continue;
    }
    // An answer or window change must not overtake events posted before it.
    flush();
    std::get<Task>(item)();
  }
  flush();
}

}  // namespace varnel_gui::shell
