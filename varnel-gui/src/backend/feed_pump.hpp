#pragma once
// The consumer of one connection's feed session. It owns that connection's book and metrics,
// applies every record at once and sends the page, in the records' order: at most one depth frame
// per 100 ms beat (only when something changed), every trade with its side by this book (waiting
// while the page is behind, so that the wait reaches the session's queue and the socket), the
// company line, the feed's health and the depth's venues. What the supervisor keeps (health,
// company, stream ends, venues, the end) it reports, in order.
// With a recorder, every record taken goes to the recording first, in the order taken.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messages.hpp"
#include "recorder.hpp"
#include "runtime/frame_timer.hpp"
#include "shell_port.hpp"
#include "varnel/async/record_queue.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/feed/session.hpp"
#include "varnel/metrics/metrics_tracker.hpp"

namespace varnel_gui {

inline constexpr std::chrono::milliseconds kFramePeriod{100};
// A beat taken later than this skips the beats it missed instead of making them up.
inline constexpr std::chrono::milliseconds kFrameLateness{5};

// The session's records are over (its queue closed).
struct FeedOver {};
// The venues TWS named belonged to a connection that is lost: none until the next one names them.
struct VenuesGone {};

// What a pump tells its owner; `pump` says which one.
struct FeedNews {
  using What = std::variant<varnel::feed::Health, varnel::feed::CompanyInfo,
                            varnel::feed::StreamEnd, FeedOver, varnel::feed::Venues, VenuesGone>;
  std::uint64_t pump = 0;
  What what;
};

class FeedPump : public std::enable_shared_from_this<FeedPump> {
 public:
  using Report = std::function<void(FeedNews)>;
  using Records = varnel::async::RecordReceiver<varnel::feed::SessionRecord>;

  // `strand` is where the pump runs and where every member below is called; `report` is called
  // there too, never after stop(). `recorder` (none: nothing is recorded) lives on the same
  // strand; the pump writes to it only until stop().
  FeedPump(boost::asio::any_io_executor strand, std::shared_ptr<ShellPort> port, std::uint64_t id,
           std::string symbol, std::uint64_t depth, Records records, Report report,
           std::shared_ptr<Recorder> recorder = nullptr);

  void start();
  // Ends the pump at its next wait; the session's records are let go then, which stops the
  // session. Nothing is sent or reported after this call. The book and metrics stay readable.
  void stop();
  // The next beat sends a frame at this display depth, even when the book did not change.
  void set_depth(std::uint64_t depth);
  // Sends the page again the last frame and the trades since the connection started (at most
  // kResentTrades), in order: a page that has just (re)loaded missed them.
  void resend();
  static constexpr std::size_t kResentTrades = 200;

  std::uint64_t id() const noexcept { return id_; }
  bool running() const noexcept { return !stopped_; }
  const varnel::book::Ordelle& book() const noexcept { return book_; }
  const varnel::metrics::MetricsTracker& metrics() const noexcept { return metrics_; }

 private:
  boost::asio::awaitable<void> run();
  // Applies one record; false when a trade found no room at the page (it waits in blocked_).
  bool take(varnel::feed::SessionRecord& record);
  bool hand_over_trade(JsonText json);
  void send_frame();
  void tell(FeedNews::What what);
  void wake();
  // Before the pump waits: what it has recorded goes to the file (see Recorder::caught_up).
  void caught_up();

  const boost::asio::any_io_executor strand_;
  const std::shared_ptr<ShellPort> port_;
  const std::uint64_t id_;
  std::optional<Records> records_;
  Report report_;
  const std::shared_ptr<Recorder> recorder_;
  std::int64_t received_us_ = 0;  // when the batch in taken_ was received (recording only)
  varnel::book::Ordelle book_;
  varnel::metrics::MetricsTracker metrics_;
  runtime::FrameTimer beat_;
  boost::asio::cancellation_signal wake_;  // ends a wait early: stop, or room at the page
  std::vector<varnel::feed::SessionRecord> taken_;
  std::size_t next_ = 0;
  std::optional<JsonText> blocked_;     // a trade's JSON the page had no room for yet
  std::optional<JsonText> last_frame_;  // the last frame sent, for a page that (re)loads
  std::deque<JsonText> recent_trades_;  // the connection's last trades, oldest first
  std::uint64_t depth_;
  bool depth_changed_ = false;
  bool dirty_ = false;
  bool depth_over_ = false;   // the depth stream was refused: no frames any more
  bool venues_said_ = false;  // the page has venues of this session's current connection
  bool stopped_ = false;
};

// The book's part of a display frame: both sides aggregated to `depth`, best prices, spread and
// update count.
DepthUpdatePayload book_frame(const varnel::book::Ordelle& book, std::uint64_t depth);
// Advances the metrics by one frame and fills in its figures.
void add_metrics(DepthUpdatePayload& frame, varnel::metrics::MetricsTracker& metrics);

}  // namespace varnel_gui
