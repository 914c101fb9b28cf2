#pragma once
// The one owner of the application's state. A coroutine on one strand takes, one at a time and
// in the order they came, the page's commands and what the running connection's feed pump
// reports; the state is plain fields that only it touches. Starting, replacing, stopping and
// closing a connection are steps of that one loop, so they cannot overlap. With --record it owns
// the run's recorder, which it opens as its loop starts, lends to each connection's pump (they
// share its strand) and closes when the program closes.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "feed_pump.hpp"
#include "messages.hpp"
#include "recorder.hpp"
#include "shell_port.hpp"
#include "varnel/config/args.hpp"
#include "varnel/feed/session.hpp"

namespace varnel_gui {

// What a test or a benchmark may look at, read on the supervisor's strand.
struct Inspection {
  StatePayload state;
  bool pump_running = false;
  bool start_pending = false;
  std::uint64_t update_count = 0;  // rows the last connection's book has taken
  // Copies of the last connection's book and metrics (also after it stopped), when asked for.
  std::optional<varnel::book::Ordelle> book;
  std::optional<varnel::metrics::MetricsTracker> metrics;
};

struct PageCommand;

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  // `io` is the runtime's executor; the supervisor makes its strand over it. `session` holds the
  // deadlines and back-off every connection's feed session uses (its args and symbol are set
  // per connection). Call start() before posting.
  Supervisor(boost::asio::any_io_executor io, varnel::config::Args args,
             std::shared_ptr<ShellPort> port, varnel::feed::SessionOptions session = {});

  void start();

  // A page command's step (see commands.hpp): it runs on the strand, may touch the state and
  // answers `reply`.
  using Step = void (*)(Supervisor& self, const CommandArgs& args, const Reply& reply);

  // The calls below are taken on the strand, one at a time, in the order they were made. Any
  // thread; none blocks.

  // A page call: `step` with the call's checked arguments. What the step throws is the call's
  // error.
  void call(Step step, CommandArgs args, Reply reply);
  // The command line's symbol at start-up: nobody waits for the outcome, a failure is logged.
  void auto_connect(std::string typed);
  // The program ends: the connection stops and later starts are refused; `done` is called once
  // everything is stopped.
  void close(std::function<void()> done);
  // Shows `see` the state; `copies` false leaves out the book and metrics copies, for a cheap
  // look while it runs.
  void inspect(std::function<void(const Inspection&)> see, bool copies = true);

  // Ends the loop once what was posted before is taken; later calls are dropped, their replies
  // rejected as unanswered. Any thread.
  void finish();

 private:
  // Each page command's step is a lambda of the table, which reaches the state through this.
  friend const std::vector<PageCommand>& page_commands();

  using Task = std::function<void()>;
  // Default-constructible first: the channel makes empty messages for its cancellations.
  using Message = std::variant<FeedNews, Task>;

  boost::asio::awaitable<void> run();
  void post(Task task);
  void deliver(Message message);

  void take(Task& task) { task(); }
  void take(FeedNews& news);

  // `typed` as the user typed it: refused, the running connection goes on.
  void connect(const std::string& typed, Reply reply, bool automatic);
  // Asks the running session for ibkr_rows_ once the depth has been still for kDepthSettle.
  void settle_rows();
  void disconnect(Reply reply);
  void set_depth(std::uint64_t depth, Reply reply);
  StatePayload state() const;
  // Stops the running connection; a start in progress is answered as cancelled.
  void stop_connection();
  // The start in progress is over: `error` says why it failed, nullopt when it is live.
  // `tell_page`: a failure is also told to a page that still shows an earlier connection live.
  void settle_start(const ErrorText& error, bool tell_page = true);
  void tell_page_connected(bool connected);

  const boost::asio::any_io_executor io_;
  const boost::asio::any_io_executor strand_;
  const std::shared_ptr<ShellPort> port_;
  const varnel::config::Args args_;
  const varnel::feed::SessionOptions session_;
  boost::asio::experimental::channel<void(boost::system::error_code, Message)> mailbox_;

  // The application's state; touched on the strand alone.
  std::optional<std::string> symbol_;  // the latest start's, upper-cased; never cleared
  bool connected_ = false;
  std::uint64_t depth_;     // aggregated levels per side sent to the page
  std::int32_t ibkr_rows_;  // market-depth rows in effect
  std::optional<CompanyInfoPayload> company_;
  std::optional<HealthPayload> health_;
  std::optional<varnel::feed::Venues> venues_;  // the latest connection's, once TWS said them
  std::shared_ptr<FeedPump> pump_;  // the latest connection's; kept after it stops, for its book
  varnel::feed::SessionControl session_control_;  // the latest connection's session
  std::int32_t session_rows_ = 0;         // the rows the running session's depth was asked with
  boost::asio::steady_timer rows_timer_;  // the depth's stillness before more rows are asked
  std::shared_ptr<Recorder> recorder_;    // the run's recording; none without --record
  std::uint64_t pumps_started_ = 0;
  struct PendingStart {
    Reply reply;
    bool automatic = false;
  };
  std::optional<PendingStart> pending_;  // the start in progress, until live or failed
  bool page_thinks_connected_ = false;   // what the last "connection-status" said
  bool closing_ = false;
};

// How long the depth must be still before a running connection's depth is asked again with more
// rows: a slider dragged from 5 to 50 is one request, not one a step.
inline constexpr std::chrono::milliseconds kDepthSettle{250};

// The row count a connection asks for: the larger of the command line's and the display depth
// taken as a signed 32-bit number (its low 32 bits).
std::int32_t rows_to_request(std::int32_t option_rows, std::uint64_t depth) noexcept;

}  // namespace varnel_gui
