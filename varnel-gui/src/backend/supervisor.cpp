#include "supervisor.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

#include "log.hpp"
#include "refusal_hints.hpp"
#include "symbol.hpp"

namespace varnel_gui {

namespace asio = boost::asio;
namespace feed = varnel::feed;

namespace {

// Far more than the few commands a page sends at once; a message that does not fit still waits
// its turn rather than being lost.
constexpr std::size_t kMailboxCapacity = 64;

}  // namespace

std::int32_t rows_to_request(std::int32_t option_rows, std::uint64_t depth) noexcept {
  const auto depth_rows = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth));
  return std::max(option_rows, depth_rows);
}

Supervisor::Supervisor(asio::any_io_executor io, varnel::config::Args args,
                       std::shared_ptr<ShellPort> port, feed::SessionOptions session)
    : io_(io),
      strand_(asio::make_strand(io)),
      port_(std::move(port)),
      args_(std::move(args)),
      session_(std::move(session)),
      mailbox_(strand_, kMailboxCapacity),
      depth_(args_.depth),  // unchecked: 0 stays 0 until the first set_depth
      ibkr_rows_(args_.ibkr_rows),
      rows_timer_(strand_) {}

void Supervisor::start() {
  asio::co_spawn(strand_, run(), log_failure("The backend's supervisor"));
}

void Supervisor::call(Step step, CommandArgs args, Reply reply) {
  post([this, step, args = std::move(args), reply = std::move(reply)] {
    // An argument the step reads with another type than the table declares fails the call,
    // not the loop.
    try {
      step(*this, args, reply);
    } catch (const std::exception& e) {
      reply.reject("Command '" + reply.command() + "' failed: " + e.what());
    }
  });
}

void Supervisor::auto_connect(std::string typed) {
  post([this, typed = std::move(typed)] {
    connect(typed, Reply("connect", [](bool, std::string) {}), true);
  });
}

void Supervisor::close(std::function<void()> done) {
  post([this, done = std::move(done)] {
    closing_ = true;
    stop_connection();
    // Nothing more can be recorded: the file is complete when the program is told so.
    if (recorder_) recorder_->close();
    if (done) done();
  });
}

void Supervisor::inspect(std::function<void(const Inspection&)> see, bool copies) {
  post([this, see = std::move(see), copies] {
    Inspection seen;
    seen.state = state();
    seen.pump_running = pump_ && pump_->running();
    seen.start_pending = pending_.has_value();
    if (pump_) {
      seen.update_count = pump_->book().update_count;
      if (copies) {
        seen.book = pump_->book();
        seen.metrics = pump_->metrics();
      }
    }
    if (see) see(seen);
  });
}

void Supervisor::post(Task task) {
  // The task runs in the loop, which holds the supervisor; one left in the mailbox at its end
  // is destroyed unrun.
  asio::post(strand_, [self = shared_from_this(), task = std::move(task)]() mutable {
    self->deliver(std::move(task));
  });
}

void Supervisor::finish() {
  asio::post(strand_, [self = shared_from_this()] { self->mailbox_.close(); });
}

void Supervisor::deliver(Message message) {
  // On the strand. Once the mailbox is full, every later message queues behind the waiting
  // ones, so the order holds.
  if (!mailbox_.is_open()) return;
  if (!mailbox_.try_send(boost::system::error_code{}, message)) {
    mailbox_.async_send(boost::system::error_code{}, std::move(message), asio::detached);
  }
}

asio::awaitable<void> Supervisor::run() {
  const auto keep_alive = shared_from_this();
  if (args_.record) {
    recorder_ = std::make_shared<Recorder>(
        *args_.record, fmt::format("varnel-gui {}:{}", args_.host, args_.port), port_);
  }
  for (;;) {
    auto [ec, message] = co_await mailbox_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    std::visit([this](auto& m) { take(m); }, message);
  }
  stop_connection();
  if (recorder_) recorder_->close();
}

void Supervisor::take(FeedNews& news) {
  // A stopped pump reports nothing after its stop, and what it reported before came in before
  // the command that stopped it; the check only guards against a pump that is not ours.
  if (!pump_ || news.pump != pump_->id()) return;
  struct Visitor {
    Supervisor& self;
    void operator()(feed::Health& health) const {
      self.health_ = health_payload(health);
      // Connected once the session is past connecting, whatever its streams do (a tape waiting
      // its turn, a book being asked again): only a first connection that fails stops it.
      const bool up = health.state != feed::HealthState::Connecting &&
                      health.state != feed::HealthState::Stopped;
      if (up && self.pending_) {
        self.connected_ = true;
        self.tell_page_connected(true);
        self.port_->set_title(*self.symbol_ + " Ordelle");
        self.settle_start(std::nullopt);
      } else if (health.state == feed::HealthState::Stopped) {
        // The session's last word: its queue closes right behind it, so the pump is done now,
        // not whenever it next looks at the queue (a caller answered below would see it running).
        self.pump_->stop();
        if (self.pending_) {
          self.settle_start("IBKR connect failed: " + with_hint(health.reason));
        } else if (self.connected_) {
          self.connected_ = false;
          self.tell_page_connected(false);
        }
      }
    }
    void operator()(feed::CompanyInfo& company) const {
      self.company_ = CompanyInfoPayload{company.long_name, company.industry, company.category};
    }
    void operator()(feed::Venues& venues) const { self.venues_ = std::move(venues); }
    void operator()(VenuesGone&) const { self.venues_.reset(); }
    void operator()(feed::StreamEnd& end) const {
      if (end.stream != feed::StreamEnd::Stream::Depth) return;
      gui_log()->info("IBKR depth stream ended");
      if (self.connected_) {
        self.connected_ = false;
        self.tell_page_connected(false);
      }
    }
    void operator()(FeedOver&) const {
      if (self.pending_) self.settle_start("IBKR connect failed: the feed ended");
      self.connected_ = false;
      if (self.page_thinks_connected_) self.tell_page_connected(false);
    }
  };
  std::visit(Visitor{*this}, news.what);
}

void Supervisor::connect(const std::string& typed, Reply reply, bool automatic) {
  varnel::config::CheckedSymbol checked = check_symbol(typed);
  if (!checked.valid()) {
    // Refused before anything changes: the running connection, if any, goes on.
    if (automatic) gui_log()->error("Auto-connect failed: {}", checked.error);
    reply.reject(checked.error);
    return;
  }
  std::string symbol = std::move(checked.symbol);
  if (closing_) {
    // Closed before it began: nothing failed.
    reply.reject("The program is closing");
    return;
  }
  stop_connection();
  symbol_ = symbol;
  company_.reset();
  // Another connection, perhaps another symbol: its venues are its own, once TWS says them.
  if (venues_) {
    venues_.reset();
    port_->emit(kFeedVenuesEvent, varnel::json::JsonText{});  // null
  }
  ibkr_rows_ = rows_to_request(args_.ibkr_rows, depth_);

  feed::SessionOptions options = session_;
  options.args = args_;
  options.args.ibkr_rows = ibkr_rows_;
  options.symbol = symbol;
  // On the runtime itself: the session makes its own strand, and one over ours would make it
  // wait for the supervisor.
  rows_timer_.cancel();
  session_rows_ = ibkr_rows_;
  auto records = feed::start_session(io_, std::move(options), &session_control_);
  auto report = [weak = weak_from_this()](FeedNews news) {
    if (auto self = weak.lock()) self->deliver(std::move(news));
  };
  pump_ = std::make_shared<FeedPump>(strand_, port_, ++pumps_started_, std::move(symbol), depth_,
                                     std::move(records), std::move(report), recorder_);
  pending_ = PendingStart{std::move(reply), automatic};
  pump_->start();
}

void Supervisor::disconnect(Reply reply) {
  stop_connection();
  tell_page_connected(false);
  port_->set_title("Ordelle");
  reply.resolve_null();
}

void Supervisor::set_depth(std::uint64_t depth, Reply reply) {
  if (depth == 0) depth = 1;
  depth_ = depth;
  if (pump_ && pump_->running()) pump_->set_depth(depth);
  const auto depth_rows = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth));
  if (ibkr_rows_ >= depth_rows) {
    reply.resolve_null();
    return;
  }
  // Five spare rows above what is shown. Wraps like the broker's 32-bit field would.
  ibkr_rows_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth_rows) + 5u);
  reply.resolve_null();
  // A view setting: a running connection's depth alone is asked again, once the slider rests;
  // without one, the next connect takes the rows.
  if (pump_ && pump_->running()) settle_rows();
}

void Supervisor::settle_rows() {
  rows_timer_.expires_after(kDepthSettle);
  rows_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || !self->pump_ || !self->pump_->running()) return;
    if (self->ibkr_rows_ == self->session_rows_) return;
    self->session_rows_ = self->ibkr_rows_;
    self->session_control_.set_depth_rows(self->ibkr_rows_);
  });
}

StatePayload Supervisor::state() const {
  const std::optional<std::string> recording_error =
      recorder_ ? recorder_->failure() : std::optional<std::string>{};
  return StatePayload{symbol_, connected_,      depth_,          ibkr_rows_, company_,
                      health_, recording_error, args_.big_print, venues_};
}

void Supervisor::stop_connection() {
  // The caller tells the page what follows (a new start or the disconnect), so the page hears
  // one status, not two.
  if (pending_) settle_start("Connection to " + symbol_.value_or("") + " was cancelled", false);
  rows_timer_.cancel();
  if (pump_ && pump_->running()) {
    pump_->stop();
    health_ = health_payload(
        feed::Health{feed::HealthState::Stopped, "disconnected", std::chrono::system_clock::now()});
  }
  connected_ = false;
}

void Supervisor::settle_start(const ErrorText& error, bool tell_page) {
  PendingStart start = std::move(*pending_);
  pending_.reset();
  if (!error) {
    start.reply.resolve_null();
    return;
  }
  // A start that replaced a connection the page still shows as live: the page learns it is not.
  if (tell_page && page_thinks_connected_) {
    tell_page_connected(false);
    port_->set_title("Ordelle");
  }
  if (start.automatic && !closing_ && error->rfind("IBKR connect failed: ", 0) == 0) {
    gui_log()->error("Auto-connect failed: {}", *error);
  }
  start.reply.reject(*error);
}

void Supervisor::tell_page_connected(bool connected) {
  page_thinks_connected_ = connected;
  port_->emit(kConnectionStatusEvent,
              to_json(ConnectionStatusPayload{connected, symbol_, ibkr_rows_}));
}

}  // namespace varnel_gui
