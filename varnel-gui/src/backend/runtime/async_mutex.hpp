#pragma once
// A lock for coroutines: a task that finds it taken is suspended, never its thread. Waiters get
// the lock in the order they asked for it; a waiting task can be cancelled (operation_aborted).
//
// Guarded<T> puts one value behind such a lock; its Lock gives access while held.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>

#include "varnel/async/parked_wait.hpp"

namespace varnel_gui::runtime {

class AsyncMutex {
 public:
  // `io` posts the completions of waits whose handler brings no executor of its own.
  explicit AsyncMutex(boost::asio::any_io_executor io) : io_(std::move(io)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  // Completes holding the lock, or with operation_aborted (not holding it) when cancelled.
  template <class Token>
  auto async_lock(Token&& token) {
    return boost::asio::async_initiate<Token, varnel::async::WaitSignature>(
        [this](varnel::async::WaitHandler handler) { initiate_lock(std::move(handler)); }, token);
  }

  // Hands the lock to the oldest waiter, if any; otherwise frees it.
  void unlock() {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Stays locked: ownership passes to the waiter along with its completion.
    waiters_.front().wait.complete({});
    waiters_.pop_front();
  }

 private:
  struct Waiter {
    std::uint64_t id;
    varnel::async::ParkedWait wait;
  };

  void initiate_lock(varnel::async::WaitHandler handler) {
    auto slot = handler.get_cancellation_slot();
    std::lock_guard guard(mutex_);
    if (!locked_) {
      locked_ = true;
      varnel::async::ParkedWait now;
      now.park(std::move(handler), io_);
      now.complete({});
      return;
    }
    const std::uint64_t id = ++next_id_;
    waiters_.push_back(Waiter{id, {}});
    waiters_.back().wait.park(std::move(handler), io_);
    varnel::async::install_cancellation(slot, [this, id] {
      std::lock_guard cancel_guard(mutex_);
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id == id) {
          it->wait.complete(boost::asio::error::operation_aborted);
          waiters_.erase(it);
          return;
        }
      }
      // Not found: the lock was already handed over; the waiter resumes holding it.
    });
  }

  boost::asio::any_io_executor io_;
  std::mutex mutex_;
  bool locked_ = false;
  std::uint64_t next_id_ = 0;
  std::list<Waiter> waiters_;
};

// A value that only the holder of its lock may touch.
template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(boost::asio::any_io_executor io, A&&... value)
      : mutex_(std::move(io)), value_(std::forward<A>(value)...) {}

  class Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Lock() { release(); }

    explicit operator bool() const noexcept { return owner_ != nullptr; }
    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

    // Gives the lock back before the end of the scope.
    void release() noexcept {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->mutex_.unlock();
    }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner) {}
    Guarded* owner_ = nullptr;
  };

  // An empty Lock when taken.
  Lock try_lock() { return mutex_.try_lock() ? Lock(this) : Lock(); }

  // Waits for the lock. Throws boost::system::system_error (operation_aborted) when the waiting
  // task is cancelled.
  boost::asio::awaitable<Lock> lock() {
    if (mutex_.try_lock()) co_return Lock(this);
    auto [ec] = co_await mutex_.async_lock(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec, "waiting for a lock");
    co_return Lock(this);
  }

  // One step under the lock: a copy of the value. (There is no coroutine that stores a value
  // passed in: g++ 12 destroys a temporary argument of a coroutine inside co_await twice. Store
  // through a named Lock instead.)
  boost::asio::awaitable<T> get() {
    Lock held = co_await lock();
    co_return *held;
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace varnel_gui::runtime
