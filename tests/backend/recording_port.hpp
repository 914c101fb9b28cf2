#pragma once
// A ShellPort that records what the backend does to the window, for tests without one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell_port.hpp"

namespace varnel_gui::test {

struct Event {
  std::string name;
  std::string json;
};

class RecordingPort : public ShellPort {
 public:
  void emit(std::string_view event, JsonText json_payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), json_payload.str()});
    changed_.notify_all();
  }
  // Takes every event unless a page backlog was set with stall(): then the events beyond it are
  // refused until release().
  bool try_emit(std::string_view event, JsonText& json_payload,
                std::function<void()> room) override {
    if (const auto pause = pause_per_event(); pause.count() > 0) std::this_thread::sleep_for(pause);
    {
      std::lock_guard lock(mutex_);
      if (!stalled_ || held_ < backlog_) {
        if (stalled_) ++held_;
        events_.push_back({std::string(event), json_payload.str()});
        changed_.notify_all();
        return true;
      }
      ++refusals_;
      rooms_.push_back(std::move(room));
    }
    return false;
  }
  void emit_latest(std::string_view event, JsonText json_payload) override {
    emit(event, std::move(json_payload));
  }
  void set_title(std::string title) override {
    std::lock_guard lock(mutex_);
    titles_.push_back(std::move(title));
    changed_.notify_all();
  }
  void set_always_on_top(bool enabled, Done done) override {
    ErrorText outcome;
    {
      std::lock_guard lock(mutex_);
      always_on_top_.push_back(enabled);
      outcome = always_on_top_error_;
    }
    done(outcome);
  }
  void close_window(Done done) override {
    {
      std::lock_guard lock(mutex_);
      ++close_calls_;
    }
    done(std::nullopt);
  }

  // The page stops taking bounded events after `backlog` more.
  void stall(std::size_t backlog) {
    std::lock_guard lock(mutex_);
    stalled_ = true;
    backlog_ = backlog;
    held_ = 0;
  }
  // The page takes each bounded event only after `pause`: a page slower than the feed.
  void slow(std::chrono::microseconds pause) {
    std::lock_guard lock(mutex_);
    pause_ = pause;
  }
  // The page catches up: every waiting sender hears of the room.
  void release() {
    std::vector<std::function<void()>> rooms;
    {
      std::lock_guard lock(mutex_);
      stalled_ = false;
      rooms.swap(rooms_);
    }
    for (auto& room : rooms) room();
  }
  std::size_t refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Events of one name, their JSON in order.
  std::vector<std::string> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.json);
    }
    return out;
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  std::vector<bool> always_on_top() const {
    std::lock_guard lock(mutex_);
    return always_on_top_;
  }
  int close_calls() const {
    std::lock_guard lock(mutex_);
    return close_calls_;
  }
  void fail_always_on_top(std::string text) {
    std::lock_guard lock(mutex_);
    always_on_top_error_ = std::move(text);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    titles_.clear();
  }

  // Waits until `enough(events)` holds; false on timeout.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& enough,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return enough(events_); });
  }
  // Waits until at least `n` events named `name` were emitted.
  bool wait_for_count(const std::string& name, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return wait_for(
        [&](const std::vector<Event>& all) {
          std::size_t count = 0;
          for (const auto& e : all) count += e.name == name ? 1 : 0;
          return count >= n;
        },
        timeout);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> titles_;
  std::vector<bool> always_on_top_;
  ErrorText always_on_top_error_;
  int close_calls_ = 0;
  bool stalled_ = false;
  std::size_t backlog_ = 0;
  std::size_t held_ = 0;
  std::size_t refusals_ = 0;
  std::vector<std::function<void()>> rooms_;
  std::chrono::microseconds pause_{0};

  std::chrono::microseconds pause_per_event() const {
    std::lock_guard lock(mutex_);
    return pause_;
  }
};

}  // namespace varnel_gui::test
