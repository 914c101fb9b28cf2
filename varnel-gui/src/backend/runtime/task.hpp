#pragma once
// A coroutine task that can be cancelled from any thread and waited for until it has really
// ended (returned, failed or cancelled).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "varnel/async/parked_wait.hpp"

namespace varnel_gui::runtime {

namespace detail {

struct TaskState {
  TaskState(boost::asio::any_io_executor io_executor, std::string task_name)
      : io(std::move(io_executor)),
        strand(boost::asio::make_strand(io)),
        name(std::move(task_name)) {}

  const boost::asio::any_io_executor io;
  const boost::asio::strand<boost::asio::any_io_executor> strand;
  const std::string name;
  boost::asio::cancellation_signal cancel;  // used on the strand only

  std::mutex mutex;
  bool ended = false;
  std::list<varnel::async::ParkedWait> end_waits;
};

}  // namespace detail

class TaskHandle {
 public:
  TaskHandle() = default;

  explicit operator bool() const noexcept { return static_cast<bool>(state_); }

  // Asks the task to stop at the await where it stands. Any thread; does not wait. Nothing
  // happens once the task has ended.
  void cancel() const;

  bool ended() const;

  // Completes (success) once the task has ended, however it ended.
  template <class Token>
  auto async_wait_end(Token&& token) const {
    return boost::asio::async_initiate<Token, varnel::async::WaitSignature>(
        [captured = state_](varnel::async::WaitHandler handler) {
          // Once completed, the waiter may resume on another thread and free this lambda: only
          // this local copy is used.
          const auto state = captured;
          std::lock_guard lock(state->mutex);
          if (state->ended) {
            varnel::async::ParkedWait now;
            now.park(std::move(handler), state->io);
            now.complete({});
            return;
          }
          state->end_waits.emplace_back();
          state->end_waits.back().park(std::move(handler), state->io);
        },
        token);
  }

 private:
  friend TaskHandle spawn_task(boost::asio::any_io_executor, std::string,
                               boost::asio::awaitable<void>);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on a strand of its own over `io`. A failure other than cancellation is logged
// under "varnel_gui" with `name`. Dropping the handle leaves the task running.
TaskHandle spawn_task(boost::asio::any_io_executor io, std::string name,
                      boost::asio::awaitable<void> task);

// Cancels the task and waits until it has ended.
boost::asio::awaitable<void> cancel_and_wait(const TaskHandle& task);

}  // namespace varnel_gui::runtime
