#pragma once
// Where the items of one subscription go: straight into the consumer's bounded queue, as records
// of the consumer's own type, while the socket reader decodes them. No buffer lies between.
//
// Threads: every call but the consumer's release runs on the client's strand.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnel/async/parked_wait.hpp"
#include "varnel/ibkr/error.hpp"
#include "varnel/ibkr/record_queue.hpp"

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
  // Runs `hook` (on any thread, at once when already gone) once the consumer has let go.
  virtual void on_consumer_gone(std::function<void()> hook) = 0;
};

// A Sink over a RecordSender<Record>. `Translate` decides what each item becomes:
//   bool record(Item&, std::vector<Record>& out)  appends exactly one record (true) or nothing
//                                                 (false: the item is an event); under the
//                                                 queue's lock, so it must be quick;
//   bool record(Item&, std::string_view name, std::vector<Record>& out)
//                                                 optional: the same for an item whose name came
//                                                 apart (see Sink::offer_named);
//   void event(Item&, std::vector<Record>& more)  handles an event (logs it), and may add
//                                                 records to queue after it;
//   void started()                                TWS has taken the request;
//   void refused(const Error& why)                TWS refused it (see Sink::refused);
//   void ended(const Error* why)                  the stream ended (see Sink::ended).
template <class Item, class Record, class Translate>
class QueueSink final : public Sink<Item> {
 public:
  QueueSink(RecordSender<Record> sender, Translate translate)
      : sender_(std::move(sender)), translate_(std::move(translate)) {}

  bool offer(Item& item) override { return deliver(item, false); }
  bool offer_named(Item& item, std::string_view name, std::string& place) override {
    if constexpr (requires(std::vector<Record>& out) { translate_.record(item, name, out); }) {
      const auto append = [&](std::vector<Record>& out) {
        return translate_.record(item, name, out);
      };
      switch (sender_.try_append(append, false, false)) {
        case Offer::Full: return false;
        case Offer::NotARecord: break;  // not for a row; the default path decides
        case Offer::Sent:
        case Offer::ReceiverGone: return true;
      }
    }
    return Sink<Item>::offer_named(item, name, place);
  }
  void offer_last(Item& item) override { deliver(item, true); }
  void flush() override { sender_.wake_receiver(); }
  bool full() const override { return sender_.full(); }
  void async_wait_room(async::WaitHandler handler) override {
    sender_.async_wait_room(std::move(handler));
  }
  void started() override { translate_.started(); }
  void refused(const Error& why) override { translate_.refused(why); }
  void ended(const Error* why) override {
    translate_.ended(why);
    RecordSender<Record> closing = std::move(sender_);
  }
  void on_consumer_gone(std::function<void()> hook) override {
    sender_.on_receiver_gone(std::move(hook));
  }

 private:
  bool deliver(Item& item, bool last) {
    const auto append = [&](std::vector<Record>& out) { return translate_.record(item, out); };
    switch (sender_.try_append(append, last, false)) {
      case Offer::Full: return false;
      case Offer::NotARecord: break;
      case Offer::Sent:
      case Offer::ReceiverGone: return true;
    }
    more_.clear();
    translate_.event(item, more_);
    // One item adds at most a record or two: they may pass the bound rather than wait.
    for (auto& record : more_) {
      sender_.try_append([&](std::vector<Record>& out) {
        out.push_back(std::move(record));
        return true;
      }, true, false);
    }
    return true;
  }

  RecordSender<Record> sender_;
  Translate translate_;
  std::vector<Record> more_;
};

// Items kept as they are: the consumer receives the protocol's own items.
template <class Item>
struct KeepItems {
  bool record(Item& item, std::vector<Item>& out) {
    out.push_back(std::move(item));
    return true;
  }
  void event(Item&, std::vector<Item>&) {}
  void started() {}
  void refused(const Error&) {}
  void ended(const Error*) {}
};

}  // namespace varnel::ibkr
