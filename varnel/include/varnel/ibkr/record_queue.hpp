#pragma once
// A bounded first-in-first-out queue of records between one producer task and one consumer task,
// which may run on different threads.
//
// - Bounded: at most `capacity` records wait in it; a full queue makes the producer wait, so
//   nothing is ever dropped, and records come out in the order they went in.
// - Batched: the consumer takes everything that is there in one step (one lock, one swap), and
//   is woken only when the queue goes from empty to non-empty; the producer is woken only when
//   it waits for room. Millions of records a second pass with few wake-ups.
// - Ends: when the sending end is destroyed the queue is closed; the consumer still gets every
//   record sent before, then sees closed-and-empty. When the receiving end is destroyed the
//   producer learns it at its next send, while it waits for room, and through the hook it may
//   set (on_receiver_gone).
//
// Waits are ordinary Asio asynchronous operations (any completion token: use_awaitable,
// deferred for experimental::make_parallel_group, callbacks), completing on the waiter's own
// executor, and can be cancelled with per-operation cancellation (operation_aborted).
//
// Why not Asio's own channel: concurrent_channel neither carries a batch per hand-off with a
// bound counted in records nor lets the consumer wait without taking; and in Boost 1.81 a
// buffered channel whose waiting receive is cancelled (as a parallel group cancels the loser
// every time) turns unbuffered for good, so a wake-up sent while nobody waits is lost.
//
// Thread safety: one RecordSender and one RecordReceiver, each used by one task at a time; the
// two ends may be used concurrently from any threads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "varnel/async/parked_wait.hpp"

namespace varnel::ibkr {

namespace detail {

using async::install_cancellation;
using async::ParkedWait;
using async::WaitHandler;
using async::WaitSignature;

template <class T>
struct QueueState {
  QueueState(boost::asio::any_io_executor ex, std::size_t cap)
      : executor(std::move(ex)), capacity(cap) {
    items.reserve(cap);
  }

  const boost::asio::any_io_executor executor;  // runs completions of handlers without one
  const std::size_t capacity;
  bool at_capacity() const noexcept { return items.size() >= capacity; }

  std::mutex mutex;
  std::vector<T> items;  // oldest first
  bool sender_open = true;
  bool receiver_open = true;
  ParkedWait consumer;                     // waits for a record or the close
  ParkedWait room;                         // the producer waits for room (or the receiver's end)
  std::function<void()> on_receiver_gone;  // run once, outside the lock, when the receiver goes
};

template <class T, class Member>
auto park_wait(std::shared_ptr<QueueState<T>> state, Member member, WaitHandler handler) {
  auto slot = handler.get_cancellation_slot();
  ParkedWait& wait = (*state).*member;
  const std::uint64_t generation = wait.park(std::move(handler), state->executor);
  install_cancellation(slot, [state, member, generation] {
    std::lock_guard lock(state->mutex);
    ParkedWait& w = (*state).*member;
    if (w.parked() && w.generation() == generation) {
      w.complete(boost::asio::error::operation_aborted);
    }
  });
}

}  // namespace detail

// Error with which the producer's waits complete when the receiving end is gone.
inline boost::system::error_code receiver_gone_error() noexcept {
  return boost::asio::error::broken_pipe;
}

// What became of one record offered with RecordSender::try_append.
enum class Offer {
  Sent,          // appended
  NotARecord,    // the append function declined it; nothing appended
  Full,          // no room; nothing appended (wait with async_wait_room)
  ReceiverGone,  // nothing appended, nobody will take it
};

template <class T>
class RecordSender {
 public:
  RecordSender() = default;
  explicit RecordSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  RecordSender(RecordSender&&) noexcept = default;
  RecordSender& operator=(RecordSender&& other) noexcept {
    if (this != &other) {
      close();
      other.end_run();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~RecordSender() { close(); }

  bool receiver_gone() const {
    end_run();
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
  }

  // Moves records from batch[next...] into the queue while there is room, advancing `next`.
  // False when the receiving end is gone (nothing is moved then).
  bool try_send(std::vector<T>& batch, std::size_t& next) {
    end_run();
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.receiver_open) return false;
    const bool was_empty = s.items.empty();
    while (next < batch.size() && !s.at_capacity()) {
      s.items.push_back(std::move(batch[next++]));
    }
    if (was_empty && !s.items.empty()) s.consumer.complete({});
    return true;
  }

  // For a producer that builds each record in its place: calls `append(items)` with the queue's
  // own vector under the lock, when there is room (or always with `past_capacity`, for the one
  // last record of a stream that must not wait). `append` appends exactly one record and returns
  // true, or appends nothing and returns false.
  // With `wake` false this is one append of a run: the consumer is not woken and the queue's
  // lock stays held for the next append (one lock per run, not per record), until
  // wake_receiver, which wakes the consumer once, or any other call of this sender ends the run.
  // A run must end before the producer waits for anything; the consumer meanwhile waits for the
  // lock, so keep runs short (the reader's are one socket read).
  template <class Append>
  Offer try_append(Append&& append, bool past_capacity = false, bool wake = true) {
    auto& s = *state_;
    if (!run_.owns_lock()) run_ = std::unique_lock(s.mutex);
    const Offer offer = [&] {
      if (!s.receiver_open) return Offer::ReceiverGone;
      if (s.at_capacity() && !past_capacity) return Offer::Full;
      const bool was_empty = s.items.empty();
      if (!append(s.items)) return Offer::NotARecord;
      if (was_empty && wake) s.consumer.complete({});
      return Offer::Sent;
    }();
    if (wake) run_.unlock();
    return offer;
  }

  // Ends a run of appends and wakes a waiting consumer when records wait.
  void wake_receiver() {
    if (!run_.owns_lock()) run_ = std::unique_lock(state_->mutex);
    if (!state_->items.empty()) state_->consumer.complete({});
    run_.unlock();
  }

  // True while the queue holds `capacity` records and the receiver is there to take them.
  bool full() const {
    end_run();
    std::lock_guard lock(state_->mutex);
    return state_->receiver_open && state_->at_capacity();
  }

  // Runs `hook` once the receiving end is gone (at once, here, when it is gone already), on the
  // thread that lets it go; dropped unrun when this sender closes first. Must not block.
  void on_receiver_gone(std::function<void()> hook) {
    end_run();
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_open) {
        state_->on_receiver_gone = std::move(hook);
        return;
      }
    }
    hook();
  }

  // Completes when the queue has room, or with receiver_gone_error() once the receiving end is
  // gone.
  template <class Token>
  auto async_wait_room(Token&& token) {
    end_run();
    return boost::asio::async_initiate<Token, detail::WaitSignature>(
        [state = state_](detail::WaitHandler handler) {
          std::lock_guard lock(state->mutex);
          if (!state->receiver_open || !state->at_capacity()) {
            detail::ParkedWait now;
            now.park(std::move(handler), state->executor);
            now.complete(state->receiver_open ? boost::system::error_code{}
                                              : receiver_gone_error());
            return;
          }
          detail::park_wait(state, &detail::QueueState<T>::room, std::move(handler));
        },
        token);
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

 private:
  void close() {
    end_run();
    if (!state_) return;
    // Taken out first: the state (and its mutex) may die with this handle, after the unlock.
    const auto state = std::move(state_);
    std::function<void()> hook;  // may hold the last reference to what runs it: freed unlocked
    std::lock_guard lock(state->mutex);
    state->sender_open = false;
    hook.swap(state->on_receiver_gone);
    state->consumer.complete({});
  }

  void end_run() const {
    if (run_.owns_lock()) run_.unlock();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
  mutable std::unique_lock<std::mutex> run_;  // held between the appends of a run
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
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }
  std::size_t capacity() const noexcept { return state_->capacity; }

  // Completes (success) when a record is waiting or the queue is closed; operation_aborted when
  // cancelled. Takes nothing: follow it with try_receive_all. Fits make_parallel_group.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, detail::WaitSignature>(
        [state = state_](detail::WaitHandler handler) {
          std::lock_guard lock(state->mutex);
          if (!state->items.empty() || !state->sender_open) {
            detail::ParkedWait now;
            now.park(std::move(handler), state->executor);
            now.complete({});
            return;
          }
          detail::park_wait(state, &detail::QueueState<T>::consumer, std::move(handler));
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

// Room of each stream's queue between the broker adapter and its consumer.
inline constexpr std::size_t kStreamQueueCapacity = 1000;

}  // namespace varnel::ibkr
