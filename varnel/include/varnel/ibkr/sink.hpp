#pragma once
// Where the items of one subscription go: straight into the consumer's bounded queue, as records
// of the consumer's own type, while the socket reader decodes them. No buffer lies between. The
// feed session's streams are the one implementation (feed/session_sinks.hpp).
//
// Threads: every call but the consumer's release runs on the client's strand.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "varnel/async/parked_wait.hpp"
#include "varnel/ibkr/error.hpp"

namespace varnel::ibkr {

template <class Item>
class Sink {
 public:
  virtual ~Sink() = default;
  // Hands one item on (a record, or an event the consumer's side only logs). False when the
  // queue has no room: nothing was taken, and the reader waits in async_wait_room first.
  virtual bool offer(Item& item) = 0;
  // offer() for an item whose name came apart from it: a depth row's market maker, still in its
  // frame (`name`, valid during the call), with `place` the item's own string for it. A sink that
  // builds a record of its own copies the name there, once; by default it goes into `place` and
  // the item is offered as any.
  virtual bool offer_named(Item& item, std::string_view name, std::string& place) {
    place.assign(name.data(), name.size());
    return offer(item);
  }
  // The stream's last item, which must not wait: delivered past the queue's bound if need be.
  virtual void offer_last(Item& item) = 0;
  // Offers wake nobody: the reader wakes the consumer once per run of items, with flush, before
  // it reads the socket again or waits for room. One wake-up per read, not per row.
  virtual void flush() = 0;
  // True while the queue is full (the reader stops reading the socket).
  virtual bool full() const = 0;
  // Completes once there is room, or once the consumer is gone.
  virtual void async_wait_room(async::WaitHandler handler) = 0;
  // TWS has taken the request; items follow.
  virtual void started() = 0;
  // TWS refused the request (or the connection ended first): nothing was delivered, and the
  // queue closes right after, empty.
  virtual void refused(const Error& why) = 0;
  // The stream ended after it had started: `why` ended it, or nullptr when the consumer let go.
  // Called once; the queue closes after it.
  virtual void ended(const Error* why) = 0;
};

}  // namespace varnel::ibkr
