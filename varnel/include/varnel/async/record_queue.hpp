#pragma once
// A bounded first-in-first-out queue of records between one producer and one consumer, which may
// run on different threads.
//
// - Bounded: at most `capacity` records are in it (the producer's open batch included); a full
//   queue makes the producer wait, so nothing is ever dropped, and records come out in the order
//   they went in. Only push() passes the bound, for the few records that must not wait.
// - Batched: the producer appends to its own open batch without a lock and hands it over with
//   flush() (one lock, one swap); the consumer takes everything waiting in one step (one lock,
//   one swap) and is woken only when the queue goes from empty to non-empty. Millions of records
//   a second pass with a few wake-ups per socket read.
// - Ends: when the sending end is destroyed its batch is handed over and the queue closes; the
//   consumer still gets every record, then sees closed-and-empty. When the receiving end is
//   destroyed the producer learns it at its next flush, while it waits for room, and through the
//   hook it may set (on_receiver_gone).
//
// Waits are ordinary Asio asynchronous operations (any completion token), completing on the
// waiter's own executor, and can be cancelled with per-operation cancellation.
//
// Why not Asio's own channel: in Boost 1.81 a buffered channel whose waiting receive is cancelled
// (as a parallel group cancels the loser every time: the consumers wait beside a timer) turns
// unbuffered for good, so a wake-up sent while nobody waits is lost; and a channel hands over one
// item per operation (0.5-0.7 M a second here, against the ~12 M depth rows a second a flood
// brings).
//
// Thread safety: one RecordSender and one RecordReceiver, each used by one task at a time.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "varnel/async/parked_wait.hpp"

namespace varnel::async {

namespace detail {

template <class T>
struct QueueState {
  QueueState(boost::asio::any_io_executor ex, std::size_t cap)
      : executor(std::move(ex)), capacity(cap) {
    items.reserve(cap);
  }

  const boost::asio::any_io_executor executor;  // runs completions of handlers without one
  const std::size_t capacity;

  std::mutex mutex;
  std::vector<T> items;  // handed over, oldest first
  bool sender_open = true;
  bool receiver_open = true;
  ParkedWait consumer;                     // waits for a record or the close
  ParkedWait room;                         // the producer waits for room (or the receiver's end)
  std::function<void()> on_receiver_gone;  // run once, outside the lock, when the receiver goes

  // Parks `handler` in `wait` (completed now with `now` when `ready`), cancellable. Locked.
  void park(ParkedWait& wait, WaitHandler handler, bool ready, boost::system::error_code now,
            const std::shared_ptr<QueueState>& self) {
    if (ready) {
      ParkedWait at_once;
      at_once.park(std::move(handler), executor);
      at_once.complete(now);
      return;
    }
    auto slot = handler.get_cancellation_slot();
    const std::uint64_t generation = wait.park(std::move(handler), executor);
    install_cancellation(slot, [self, &wait, generation] {
      std::lock_guard lock(self->mutex);
      if (wait.parked() && wait.generation() == generation) {
        wait.complete(boost::asio::error::operation_aborted);
      }
    });
  }
};

}  // namespace detail

// Error with which the producer's waits complete when the receiving end is gone.
inline boost::system::error_code receiver_gone_error() noexcept {
  return boost::asio::error::broken_pipe;
}

template <class T>
class RecordSender {
 public:
  RecordSender() = default;
  explicit RecordSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    batch_.reserve(state_->capacity);
  }
  RecordSender(RecordSender&&) noexcept = default;
  RecordSender& operator=(RecordSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      batch_ = std::move(other.batch_);
      handed_ = other.handed_;
    }
    return *this;
  }
  ~RecordSender() { close(); }

  // The open batch: append records here; they reach the consumer at the next flush. Keep it
  // under the bound with full().
  std::vector<T>& batch() noexcept { return batch_; }

  // True while the queue, this batch included, holds `capacity` records and the receiver is there
  // to take them. The batch is handed over only then: a consumer that keeps up is woken for whole
  // batches, not for the few records that fit beside a count grown old.
  bool full() {
    if (batch_.size() + handed_ < state_->capacity) return false;
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!refresh()) return false;
    if (batch_.size() + handed_ < s.capacity) return false;
    hand_over();
    return handed_ >= s.capacity;
  }

  // Hands the open batch over and wakes a waiting consumer. After the receiver has gone the
  // batch is dropped.
  void flush() {
    std::lock_guard lock(state_->mutex);
    if (refresh()) hand_over();
  }

  // One record that must not wait (a reset, a status, a stream's end), past the bound if need
  // be, handed over at once.
  void push(T record) {
    batch_.push_back(std::move(record));
    flush();
  }

  bool receiver_gone() {
    flush();
    return receiver_gone_;
  }

  // Moves records from batch[next...] into the queue while there is room, advancing `next`.
  // False when the receiving end is gone (nothing is moved then).
  bool try_send(std::vector<T>& batch, std::size_t& next) {
    if (receiver_gone()) return false;
    while (next < batch.size() && !full()) batch_.push_back(std::move(batch[next++]));
    flush();
    return !receiver_gone_;
  }

  // Sends every record of `batch` in order, waiting for room as often as needed; clears `batch`.
  // False when the receiving end is gone (the rest of the batch is dropped with it).
  boost::asio::awaitable<bool> send_all(std::vector<T>& batch) {
    std::size_t next = 0;
    while (next < batch.size()) {
      if (!try_send(batch, next)) co_return false;
      if (next == batch.size()) break;
      auto [ec] = co_await async_wait_room(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec == receiver_gone_error()) co_return false;
      if (ec) throw boost::system::system_error(ec, "waiting for room in a record queue");
    }
    batch.clear();
    co_return true;
  }

  // Runs `hook` once the receiving end is gone (at once, here, when it is gone already), on the
  // thread that lets it go; dropped unrun when this sender closes first. Must not block.
  void on_receiver_gone(std::function<void()> hook) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_open) {
        state_->on_receiver_gone = std::move(hook);
        return;
      }
    }
    hook();
  }

  // Completes when the queue has room (the open batch handed over first), or with
  // receiver_gone_error() once the receiving end is gone.
  template <class Token>
  auto async_wait_room(Token&& token) {
    flush();
    return boost::asio::async_initiate<Token, WaitSignature>(
        [state = state_](WaitHandler handler) {
          auto& s = *state;
          std::lock_guard lock(s.mutex);
          const bool ready = !s.receiver_open || s.items.size() < s.capacity;
          s.park(s.room, std::move(handler), ready,
                 s.receiver_open ? boost::system::error_code{} : receiver_gone_error(), state);
        },
        token);
  }

 private:
  void close() {
    if (!state_) return;
    flush();
    // Taken out first: the state (and its mutex) may die with this handle, after the unlock.
    const auto state = std::move(state_);
    std::function<void()> hook;  // may hold the last reference to what runs it: freed unlocked
    std::lock_guard lock(state->mutex);
    state->sender_open = false;
    hook.swap(state->on_receiver_gone);
    state->consumer.complete({});
  }

  // Under the lock: what the consumer has not taken yet, and whether it is there at all (false:
  // the batch is dropped).
  bool refresh() {
    auto& s = *state_;
    receiver_gone_ = !s.receiver_open;
    if (receiver_gone_) batch_.clear();
    handed_ = receiver_gone_ ? 0 : s.items.size();
    return !receiver_gone_;
  }
  void hand_over() {
    auto& s = *state_;
    if (batch_.empty()) return;
    if (s.items.empty()) {
      s.items.swap(batch_);  // O(1): the consumer's old storage becomes the open batch
      s.consumer.complete({});
    } else {
      for (auto& item : batch_) s.items.push_back(std::move(item));
      batch_.clear();
    }
    handed_ = s.items.size();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
  std::vector<T> batch_;
  std::size_t handed_ = 0;  // records waiting in the queue at the last flush: never too few
  bool receiver_gone_ = false;
};

template <class T>
class RecordReceiver {
 public:
  RecordReceiver() = default;
  explicit RecordReceiver(std::shared_ptr<detail::QueueState<T>> state)
      : state_(std::move(state)) {}
  RecordReceiver(RecordReceiver&&) noexcept = default;
  RecordReceiver& operator=(RecordReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~RecordReceiver() { release(); }

  // False for a default-constructed or moved-from receiver.
  explicit operator bool() const noexcept { return static_cast<bool>(state_); }

  // Appends every waiting record to `out`, oldest first; returns how many. Never waits.
  std::size_t try_receive_all(std::vector<T>& out) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    const std::size_t n = s.items.size();
    if (n == 0) return 0;
    if (out.empty()) {
      out.swap(s.items);  // the common case: O(1); `out`'s old storage becomes the queue's
      if (s.items.capacity() < s.capacity) s.items.reserve(s.capacity);
    } else {
      for (auto& item : s.items) out.push_back(std::move(item));
      s.items.clear();
    }
    s.room.complete({});
    return n;
  }

  // True once the sending end is gone. Records sent before may still be waiting.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->sender_open;
  }
  // True once the sending end is gone and every record has been taken.
  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return !state_->sender_open && state_->items.empty();
  }
  // Records handed over and not yet taken.
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }
  std::size_t capacity() const noexcept { return state_->capacity; }

  // Completes (success) when a record is waiting or the queue is closed; operation_aborted when
  // cancelled. Takes nothing: follow it with try_receive_all. Fits make_parallel_group.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, WaitSignature>(
        [state = state_](WaitHandler handler) {
          auto& s = *state;
          std::lock_guard lock(s.mutex);
          s.park(s.consumer, std::move(handler), !s.items.empty() || !s.sender_open, {}, state);
        },
        token);
  }

  // Waits for records and appends all that are there to `out`. Completes with (success, n > 0),
  // or (boost::asio::error::eof, 0) once the queue is closed and empty, or
  // (operation_aborted, 0) when cancelled.
  template <class Token>
  auto async_receive_all(std::vector<T>& out, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, &out, waited = false](auto& self, boost::system::error_code ec = {}) mutable {
          // The first step always waits: async_wait never completes inside this call.
          if (!waited) {
            waited = true;
            return async_wait(std::move(self));
          }
          if (ec) return self.complete(ec, 0);
          if (const std::size_t n = try_receive_all(out); n > 0) return self.complete({}, n);
          if (finished()) return self.complete(boost::asio::error::eof, 0);
          async_wait(std::move(self));
        },
        token, state_->executor);
  }

 private:
  void release() {
    if (!state_) return;
    // Taken out first: the state (and its mutex) may die with this handle, after the unlock.
    const auto state = std::move(state_);
    std::function<void()> hook;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_open = false;
      state->items.clear();
      state->room.complete(receiver_gone_error());
      hook.swap(state->on_receiver_gone);
    }
    if (hook) hook();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

// A new queue. `executor` runs completions for handlers that bring no executor of their own.
template <class T>
std::pair<RecordSender<T>, RecordReceiver<T>> make_record_queue(
    boost::asio::any_io_executor executor, std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(std::move(executor), capacity);
  return {RecordSender<T>(state), RecordReceiver<T>(state)};
}

}  // namespace varnel::async
