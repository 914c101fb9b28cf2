#include "main_queue.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace varnel_gui::shell {

struct MainQueue::Entry {
  Item item;
  bool counted = false;  // towards kMaxWaiting
  bool latest = false;   // replaceable by post_latest under `key`
  std::string key;
};

struct MainQueue::State : std::enable_shared_from_this<State> {
  State(GMainContext* main_context, EventSink sink)
      : context(g_main_context_ref(main_context)), deliver(std::move(sink)) {}
  ~State() { g_main_context_unref(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  GMainContext* const context;
  const EventSink deliver;  // GTK thread

  // Everything below under `mutex`.
  std::mutex mutex;
  std::deque<Entry> items;
  // The waiting text of each post_latest key. A deque keeps its elements in place when items
  // are added at the back or taken from the front, the only changes made to it.
  std::map<std::string, std::string*, std::less<>> latest;
  std::size_t waiting = 0;       // counted events in `items`
  std::vector<Room> rooms;       // refused try_post callers
  int in_flight = 0;             // batches the page has not finished
  std::uint64_t generation = 0;  // release_scripts() count; older batches no longer count
  GSource* source = nullptr;     // attached while a pass is due
  bool closed = false;
};

MainQueue::MainQueue(GMainContext* context, EventSink deliver)
    : state_(std::make_shared<State>(context, std::move(deliver))) {}

MainQueue::~MainQueue() {
  close();
}

void MainQueue::schedule(State& state) {
  if (state.closed || state.source != nullptr || state.items.empty()) return;
  // Held events wake the queue through their Finished instead: no pass per post meanwhile.
  if (std::holds_alternative<Event>(state.items.front().item) &&
      state.in_flight >= kMaxScriptsInFlight) {
    return;
  }
  // Below redraw priority: while the window is busy drawing, events pile up and go out
  // together in the next pass instead of one script call each.
  state.source = g_idle_source_new();
  g_source_set_priority(state.source, G_PRIORITY_DEFAULT_IDLE);
  // The source holds the state: close() on another thread may race with a pass.
  g_source_set_callback(state.source, &MainQueue::on_ready,
                        new std::shared_ptr<State>(state.shared_from_this()),
                        [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  g_source_set_static_name(state.source, "varnel main queue");
  // Attached under the lock so close() cannot destroy it before it is attached.
  g_source_attach(state.source, state.context);
}

bool MainQueue::post(Item item) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;  // `item` is destroyed after the lock is released
  const bool counted = std::holds_alternative<Event>(item);
  state_->items.push_back(Entry{std::move(item), counted, false, {}});
  if (counted) ++state_->waiting;
  schedule(*state_);
  return true;
}

bool MainQueue::try_post(Event& event, Room room) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return true;  // taken and dropped: nobody will read it
  if (state_->waiting >= kMaxWaiting) {
    state_->rooms.push_back(std::move(room));
    return false;
  }
  state_->items.push_back(Entry{Event{std::move(event.encoded)}, true, false, {}});
  ++state_->waiting;
  schedule(*state_);
  return true;
}

void MainQueue::post_latest(const std::string& key, Event event) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return;
  if (auto waiting = state_->latest.find(key); waiting != state_->latest.end()) {
    *waiting->second = std::move(event.encoded);
    return;
  }
  Entry& entry = state_->items.emplace_back(Entry{std::move(event), false, true, key});
  state_->latest.emplace(key, &std::get<Event>(entry.item).encoded);
  schedule(*state_);
}

void MainQueue::release_scripts() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  state_->in_flight = 0;
  schedule(*state_);
}

std::size_t MainQueue::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

void MainQueue::close() {
  std::deque<Entry> dropped;
  std::vector<Room> rooms;
  GSource* source = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->latest.clear();
    state_->waiting = 0;
    dropped.swap(state_->items);
    rooms.swap(state_->rooms);
    std::swap(source, state_->source);
  }
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // Outside the lock: a room or a dropped task's destructor may post again (and be refused).
  for (Room& room : rooms) room();
}

gboolean MainQueue::on_ready(gpointer data) {
  const std::shared_ptr<State>& state = *static_cast<std::shared_ptr<State>*>(data);
  {
    std::lock_guard lock(state->mutex);
    if (state->source != nullptr) {
      g_source_unref(state->source);
      state->source = nullptr;  // from here a post schedules the next pass
    }
  }
  drain(*state);
  return G_SOURCE_REMOVE;
}

void MainQueue::drain(State& state) {
  std::unique_lock lock(state.mutex);
  // Only what this pass found: what is posted meanwhile waits for the next one, so a busy
  // emitter cannot keep the main loop here.
  std::size_t budget = state.items.size();
  while (budget > 0 && !state.closed && !state.items.empty()) {
    if (auto* task = std::get_if<Task>(&state.items.front().item)) {
      Task run = std::move(*task);
      state.items.pop_front();
      --budget;
      lock.unlock();
      run();
      run = nullptr;  // its captures may post: destroyed outside the lock
      lock.lock();
      continue;
    }
    // An answer or window change behind held events waits with them.
    if (state.in_flight >= kMaxScriptsInFlight) return;
    std::vector<std::string> batch;
    while (budget > 0 && !state.items.empty() &&
           std::holds_alternative<Event>(state.items.front().item)) {
      Entry& entry = state.items.front();
      if (entry.latest) state.latest.erase(entry.key);
      if (entry.counted) --state.waiting;
      batch.push_back(std::move(std::get<Event>(entry.item).encoded));
      state.items.pop_front();
      --budget;
    }
    ++state.in_flight;
    const std::uint64_t generation = state.generation;
    std::vector<Room> rooms;
    if (!state.rooms.empty() && state.waiting <= kMaxWaiting / 2) rooms.swap(state.rooms);
    lock.unlock();

    for (Room& room : rooms) room();
    // The batch's place is freed once, by whichever comes first of the calls to its copies.
    Finished finished = [weak = state.weak_from_this(), generation,
                         done = std::make_shared<std::atomic<bool>>(false)] {
      if (done->exchange(true)) return;
      const std::shared_ptr<State> owner = weak.lock();
      if (!owner) return;
      std::lock_guard relock(owner->mutex);
      if (owner->generation != generation || owner->in_flight == 0) return;
      --owner->in_flight;
      schedule(*owner);
    };
    if (!state.deliver(batch, finished)) finished();
    // Captures are let go outside the lock, as for tasks.
    finished = nullptr;
    rooms.clear();
    lock.lock();
  }
}

}  // namespace varnel_gui::shell
