#pragma once
// Serves a recording over the wire (--replay): one timeline for the whole server, like a market.
// It starts when a client has both a depth and a trade stream (or a second after the first
// stream of either), then sends each record to every connection's streams at the recorded pace
// times --speed, or as fast as the slowest connection takes. A stream that joins later first
// gets the book as it stands, as inserts; so does one that joins after the end.
//
// Single-threaded: everything runs on the io_context's one thread, but for the reading of the
// file, which a ReplayReader does ahead on a thread of its own.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "replay/replay_options.hpp"
#include "replay/replay_plan.hpp"
#include "replay/replay_reader.hpp"
#include "session/detail.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel::sim {

struct ServerShared;
class Session;

class Replay {
 public:
  Replay(boost::asio::io_context& io, ReplayPlan plan, ReplayOptions options);

  // Starts the timeline's coroutine; it holds `shared` until the end or stop().
  void start(const std::shared_ptr<ServerShared>& shared);
  void stop();

  const std::string& symbol() const noexcept { return plan_.symbol; }
  const std::optional<recording::Company>& company() const noexcept { return plan_.company; }
  // The book as it stands now.
  const book::Ordelle& book() const noexcept { return book_; }
  // A connection has a new stream; `both`: it now has depth and trades.
  void joined(bool both);

  // A pause the replay has told its clients of: the notice's code, and the farm for 2103.
  struct Pause {
    int code = 0;
    std::string farm;
    bool operator==(const Pause&) const = default;
  };

 private:
  static boost::asio::awaitable<void> run(std::shared_ptr<ServerShared> shared);
  boost::asio::awaitable<bool> wait_for_start(ServerShared& shared);
  // One pass over the recording; false when stopped or unreadable.
  boost::asio::awaitable<bool> pass(ServerShared& shared, bool again);
  void dispatch(const std::vector<std::shared_ptr<Session>>& to, const recording::Record& record);

  ReplayPlan plan_;
  ReplayOptions options_;
  book::Ordelle book_;
  detail::Wake start_;               // the first stream, both kinds of stream, or stop()
  boost::asio::steady_timer grace_;  // a second after the first stream; cancelled: start now
  boost::asio::steady_timer pace_;
  bool go_ = false;
  bool armed_ = false;
  bool stopped_ = false;
  std::vector<Pause> pauses_;             // pauses sent and not yet ended, oldest first
  std::unique_ptr<ReplayReader> reader_;  // the pass's; the last one's until the next pass
};

}  // namespace varnel::sim
