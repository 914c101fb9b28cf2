#pragma once
// Pieces shared by the depth and trade stream tasks.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string>
#include <vector>

#include "log.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/record_queue.hpp"

namespace varnel::ibkr::detail {

// Waits until the stream has items or has ended, or until nobody receives the records any more;
// false in the last case. Watching the receiver here is what ends a quiet stream (and releases its
// subscription and connection) as soon as its consumer has gone.
template <class Item, class Record>
boost::asio::awaitable<bool> wait_for_items(Stream<Item>& stream, RecordSender<Record>& sender) {
  namespace asio = boost::asio;
  if (sender.receiver_gone()) co_return false;
  const auto here = co_await asio::this_coro::executor;
  co_await asio::experimental::make_parallel_group(
      async::on_executor(here, stream.async_wait(asio::deferred)),
      async::on_executor(here, sender.async_wait_receiver_gone(asio::deferred)))
      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return !sender.receiver_gone();
}

// Moves a stream's items into the queue, a batch per wake-up, until the stream ends (false) or the
// receiver is gone (true). `to_record(item, records)` appends the item's record and returns true,
// or returns false without appending for an item that is not a record (a notice, an error); such an
// item goes to `on_event(item, batch)` only after the records before it are queued, so the log
// keeps the stream's order, and whatever on_event appends to `batch` is queued before the records
// after it. Records are built straight into the queue (see RecordSender::try_send_each).
template <class Item, class Record, class ToRecord, class OnEvent>
boost::asio::awaitable<bool> forward_stream(Stream<Item>& stream, RecordSender<Record>& sender,
                                            ToRecord to_record, OnEvent on_event) {
  namespace asio = boost::asio;
  std::vector<Item> items;
  std::vector<Record> batch;
  for (;;) {
    items.clear();
    if (stream.try_take(items) == 0) {
      if (stream.finished()) co_return false;
      if (!co_await wait_for_items(stream, sender)) co_return true;
      continue;
    }
    std::size_t next = 0;
    while (next < items.size()) {
      bool at_event = false;
      const auto append = [&](Item& item, std::vector<Record>& records) {
        if (to_record(item, records)) return true;
        at_event = true;
        return false;
      };
      if (!sender.try_send_each(items, next, append)) co_return true;
      if (at_event) {
        on_event(items[next++], batch);
        if (!co_await sender.send_all(batch)) co_return true;
      } else if (next < items.size()) {
        // The queue is full: wait for the consumer to take some.
        auto [ec] = co_await sender.async_wait_room(asio::as_tuple(asio::use_awaitable));
        if (ec == receiver_gone_error()) co_return true;
        if (ec) throw boost::system::system_error(ec, "waiting for room in a record queue");
      }
    }
  }
}

// Completion of a detached stream task: a failure is logged, never thrown.
struct LogTaskFailure {
  std::string what;
  void operator()(const std::exception_ptr& failure) const {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      log()->error("{} failed: {}", what, e.what());
    }
  }
};

}  // namespace varnel::ibkr::detail
