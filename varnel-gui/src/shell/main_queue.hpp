#pragma once
// The one way into the GTK thread. Any thread posts; the GTK main loop takes what is queued in
// one pass, in order, delivering each run of consecutive events as one batch.
//
// Two limits keep a stalled page from growing memory. The page runs at most
// kMaxScriptsInFlight batches at a time: while that many are unfinished, the queue holds the
// next events back, with every task behind them (nothing overtakes an event posted before
// it). And events wait in bounded numbers: try_post refuses once kMaxWaiting counted events
// wait, and calls the refused caller back when the page has caught up to half of that.

#include <glib.h>

#include <cstddef>
#include <functional>
#include <memory>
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
  // Frees a delivered batch's place among the scripts in flight, so later events can go. Call
  // once, when the page has run the batch's script or never will. Any thread; does nothing
  // after the queue is gone or release_scripts() has run since the batch went out.
  using Finished = std::function<void()>;
  // Receives one run of consecutive events, oldest first. Returns true when a script went to
  // the page, which then owes `finished`; false when the events were dropped (no page), and
  // `finished` is not needed. GTK thread.
  using EventSink = std::function<bool(std::vector<std::string>& encoded, Finished finished)>;
  // Called once, on any thread and outside the queue's lock, after try_post refused.
  using Room = std::function<void()>;

  // Two: the page works on one batch while the next is already on its way, and a stalled page
  // holds no more than two batches.
  static constexpr int kMaxScriptsInFlight = 2;
  // Counted events that may wait before try_post refuses: about a tenth of a second of page
  // stall in a burst of a few thousand trades a second, under 100 KiB at a few hundred bytes a
  // trade. A page that keeps up (one batch per main-loop pass) never comes near it.
  static constexpr std::size_t kMaxWaiting = 256;

  MainQueue(GMainContext* context, EventSink deliver);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. False once the queue is closed; the item is then dropped. An event posted
  // here counts towards kMaxWaiting but is never refused.
  bool post(Item item);

  // Any thread; never blocks. Queues `event` (counted) while fewer than kMaxWaiting counted
  // events wait and returns true. Otherwise leaves `event` as it was, keeps `room` and returns
  // false; `room` is then called once when the count has fallen to kMaxWaiting / 2, or at
  // close(). After close() the event is taken and dropped: true, and `room` is never kept.
  bool try_post(Event& event, Room room);

  // Any thread; never blocks. While an event posted here under the same `key` still waits, its
  // text is replaced in its place; otherwise `event` is appended. Not counted. Dropped after
  // close().
  void post_latest(const std::string& key, Event event);

  // The page's scripts will never report back (its web process ended): forgets the batches in
  // flight, so the events held behind them go to the next page. Their late Finished calls do
  // nothing. Any thread.
  void release_scripts();

  // Drops what is queued; later posts return false. Tasks dropped here are destroyed without
  // running. Every kept `room` is called once. Any thread.
  void close();

  // Counted events waiting now. Any thread.
  std::size_t waiting() const;

 private:
  // Shared with the Finished of each batch in flight, which may outlive the queue.
  struct State;
  struct Entry;

  static gboolean on_ready(gpointer data);
  static void drain(State& state);
  static void schedule(State& state);  // under the lock

  std::shared_ptr<State> state_;
};

}  // namespace varnel_gui::shell
