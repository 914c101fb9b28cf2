#pragma once
// The stop signal of one connection's tasks: a single boolean cell with one sending end and any
// number of reading ends. Every send wakes every reader, even one that stores the same value
// again, and so does the end of the sending side.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "varnel/async/parked_wait.hpp"

namespace varnel_gui::runtime {

namespace detail {

struct StopState {
  explicit StopState(boost::asio::any_io_executor executor) : io(std::move(executor)) {}

  const boost::asio::any_io_executor io;
  // Bumped by every send and by the sender's end; readers compare it with what they saw last.
  std::atomic<std::uint64_t> version{0};
  std::mutex mutex;
  bool value = false;
  bool sender_open = true;
  std::size_t receivers = 0;
  std::uint64_t next_wait = 0;
  std::list<std::pair<std::uint64_t, varnel::async::ParkedWait>> waits;

  // Under `mutex`.
  void wake_all() {
    version.fetch_add(1, std::memory_order_acq_rel);
    for (auto& [id, wait] : waits) wait.complete({});
    waits.clear();
  }
};

}  // namespace detail

class StopReceiver;

class StopSender {
 public:
  StopSender() = default;
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~StopSender() { close(); }

  void send(bool value) {
    std::lock_guard lock(state_->mutex);
    state_->value = value;
    state_->wake_all();
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  StopReceiver subscribe() const;

 private:
  friend std::pair<StopSender, StopReceiver> make_stop_signal(boost::asio::any_io_executor);
  explicit StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    const auto state = std::move(state_);  // may die with this handle, after the unlock
    std::lock_guard lock(state->mutex);
    state->sender_open = false;
    state->wake_all();
  }

  std::shared_ptr<detail::StopState> state_;
};

class StopReceiver {
 public:
  StopReceiver() = default;
  StopReceiver(StopReceiver&& other) noexcept
      : state_(std::move(other.state_)), seen_(other.seen_) {}
  StopReceiver& operator=(StopReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      seen_ = other.seen_;
    }
    return *this;
  }
  StopReceiver(const StopReceiver&) = delete;
  StopReceiver& operator=(const StopReceiver&) = delete;
  ~StopReceiver() { release(); }

  // True when a send or the sender's end happened since this reader last looked. Lock-free.
  bool changed() const noexcept { return state_->version.load(std::memory_order_acquire) != seen_; }

  struct Seen {
    bool value;
    bool sender_open;
  };
  // Reads the current value and marks everything up to now as seen.
  Seen take() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version.load(std::memory_order_relaxed);
    return {state_->value, state_->sender_open};
  }

  // Completes (success) once changed() is true; operation_aborted when cancelled. Fits
  // make_parallel_group.
  template <class Token>
  auto async_changed(Token&& token) {
    return boost::asio::async_initiate<Token, varnel::async::WaitSignature>(
        [state = state_, seen = seen_](varnel::async::WaitHandler handler) {
          initiate(state, seen, std::move(handler));
        },
        token);
  }

 private:
  friend class StopSender;
  friend std::pair<StopSender, StopReceiver> make_stop_signal(boost::asio::any_io_executor);
  explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {
    // Under the state's lock (callers hold it): a new reader starts up to date.
    seen_ = state_->version.load(std::memory_order_relaxed);
    ++state_->receivers;
  }

  // `state` by value: once completed, the waiter may resume elsewhere and free the caller's copy.
  static void initiate(std::shared_ptr<detail::StopState> state, std::uint64_t seen,
                       varnel::async::WaitHandler handler) {
    auto slot = handler.get_cancellation_slot();
    std::lock_guard lock(state->mutex);
    if (state->version.load(std::memory_order_relaxed) != seen) {
      varnel::async::ParkedWait now;
      now.park(std::move(handler), state->io);
      now.complete({});
      return;
    }
    const std::uint64_t id = ++state->next_wait;
    state->waits.emplace_back(id, varnel::async::ParkedWait{});
    state->waits.back().second.park(std::move(handler), state->io);
    varnel::async::install_cancellation(slot, [state, id] {
      std::lock_guard cancel_lock(state->mutex);
      for (auto it = state->waits.begin(); it != state->waits.end(); ++it) {
        if (it->first == id) {
          it->second.complete(boost::asio::error::operation_aborted);
          state->waits.erase(it);
          return;
        }
      }
    });
  }

  void release() {
    if (!state_) return;
    const auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    --state->receivers;
  }

  std::shared_ptr<detail::StopState> state_;
  std::uint64_t seen_ = 0;
};

inline StopReceiver StopSender::subscribe() const {
  std::lock_guard lock(state_->mutex);
  return StopReceiver(state_);
}

// A new signal holding false, with its first reading end.
inline std::pair<StopSender, StopReceiver> make_stop_signal(boost::asio::any_io_executor io) {
  auto state = std::make_shared<detail::StopState>(std::move(io));
  std::lock_guard lock(state->mutex);
  return {StopSender(state), StopReceiver(state)};
}

}  // namespace varnel_gui::runtime
