/*
 * Runs a coroutine on a strand of its own and turns its end into an event that several waiters can
 * share. The completion handler sets `ended` and releases the parked waits under one lock, so a
 * wait started at the same moment either finds `ended` set or is in the list being released.
 * Cancellation goes through the strand instead, and the lock there only guards the look at
 * `ended`.
 */
#include "task.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "../log.hpp"

namespace varnel_gui::runtime {

namespace asio = boost::asio;

namespace {

// An exception_ptr can be examined only by rethrowing it, so `error` must not be null.
bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void log_failure(const std::string& name, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    gui_log()->error("Task {} failed: {}", name, e.what());
  } catch (...) {
    gui_log()->error("Task {} failed", name);
  }
}

}  // namespace

TaskHandle spawn_task(asio::any_io_executor io, std::string name, asio::awaitable<void> task) {
  auto state = std::make_shared<detail::TaskState>(std::move(io), std::move(name));
  auto on_end = [state](std::exception_ptr error) {
    // `error` is null when the coroutine returned normally, so it is tested before is_cancellation
    // rethrows it.
    if (error && !is_cancellation(error)) log_failure(state->name, error);
    std::lock_guard lock(state->mutex);
    state->ended = true;
    for (auto& wait : state->end_waits) wait.complete({});
    state->end_waits.clear();
  };
  // The slot is bound on the strand, where the signal is emitted too: the signal is not
  // thread-safe.
  asio::dispatch(
      state->strand, [state, task = std::move(task), on_end = std::move(on_end)]() mutable {
        asio::co_spawn(
            state->strand, std::move(task),
            asio::bind_cancellation_slot(state->cancel.slot(),
                                         asio::bind_executor(state->strand, std::move(on_end))));
      });
  return TaskHandle(std::move(state));
}

void TaskHandle::cancel() const {
  if (!state_) return;
  asio::post(state_->strand, [state = state_] {
    {
      std::lock_guard lock(state->mutex);
      if (state->ended) return;  // the slot's handler may be gone with the coroutine
    }
    // Coroutines started by co_spawn react by default to terminal cancellation only; a weaker type
    // would be ignored.
    state->cancel.emit(asio::cancellation_type::terminal);
  });
}

// Needs a non-empty handle, unlike cancel(), which accepts an empty one.
bool TaskHandle::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

asio::awaitable<void> cancel_and_wait(const TaskHandle& task) {
  if (!task) co_return;
  task.cancel();
  // A task that ended before this wait began completes it at once.
  co_await task.async_wait_end(asio::use_awaitable);
}

}  // namespace varnel_gui::runtime
