#pragma once
// One asynchronous wait parked until its owner decides the outcome. The building block of our
// own waitable objects (queues, streams, locks, signals): it keeps the caller's work alive while
// parked, completes through the handler's own executor (never inline), and lets Asio
// per-operation cancellation end it with operation_aborted.
//
// Not thread-safe by itself: the owner serialises every call (a mutex or a strand), and the
// cancellation hook it installs must take the same lock.
//
// In an experimental::make_parallel_group, give each deferred wait the waiting coroutine's
// executor (`op.async_wait(asio::bind_executor(strand, asio::deferred))`): Boost 1.81's group
// handlers carry no executor, so a wait completing on the I/O context would run its group handler
// (which emits cancellation into the other waits' slots) on another thread than a sibling
// clearing its own slot.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <utility>

namespace varnel::async {

using WaitSignature = void(boost::system::error_code);
using WaitHandler = boost::asio::any_completion_handler<WaitSignature>;

class ParkedWait {
 public:
  bool parked() const noexcept { return handler_.has_value(); }
  // A number that changes with every park, so a late cancellation of an earlier wait is ignored.
  std::uint64_t generation() const noexcept { return generation_; }

  // `io` is an executor of the I/O context (not a strand) through which completions are posted;
  // they then run on the handler's own executor, or on `io` when it has none.
  std::uint64_t park(WaitHandler handler, const boost::asio::any_io_executor& io) {
    work_.emplace(boost::asio::prefer(boost::asio::get_associated_executor(handler, io),
                                      boost::asio::execution::outstanding_work.tracked));
    io_ = io;
    // Boost 1.81's move assignment of any_completion_handler recurses without end: only ever
    // move-construct it.
    handler_.emplace(std::move(handler));
    return ++generation_;
  }

  // Posts the completion with `ec`; nothing happens when no wait is parked. Never runs the
  // handler inline. The cancellation slot is cleared in the handler's own context, where
  // cancellation is emitted, before the handler runs.
  void complete(boost::system::error_code ec) {
    if (!handler_) return;
    WaitHandler handler(std::move(*handler_));
    handler_.reset();
    const auto handler_executor = boost::asio::get_associated_executor(handler, io_);
    boost::asio::post(io_, boost::asio::bind_executor(
                               handler_executor, [handler = std::move(handler), ec]() mutable {
                                 boost::asio::get_associated_cancellation_slot(handler).clear();
                                 std::move(handler)(ec);
                               }));
    work_.reset();
  }

 private:
  std::optional<WaitHandler> handler_;
  boost::asio::any_io_executor io_;
  std::optional<boost::asio::any_completion_executor> work_;
  std::uint64_t generation_ = 0;
};

// Installs `on_cancel()` as the cancellation hook of a parked handler's slot (taken from the
// handler before it was parked). Call it in the initiating context, under the owner's lock.
template <class OnCancel>
void install_cancellation(boost::asio::cancellation_slot slot, OnCancel on_cancel) {
  if (!slot.is_connected()) return;
  slot.assign([on_cancel = std::move(on_cancel)](boost::asio::cancellation_type type) mutable {
    if (type != boost::asio::cancellation_type::none) on_cancel();
  });
}

}  // namespace varnel::async
