/*
 * Serves one client connection: handshake, START_API, then requests, each of which may start a
 * depth or trade stream. The reader, the writer and each stream are coroutines on the socket's
 * executor, and each holds a shared_ptr to the session, which lives until the last one returns.
 * Replies and stream rows are appended to out_ and a single writer sends them in that order.
 * Timers that never expire serve as signals: cancelling one wakes whoever waits on it.
 * begin_close() ends a connection after flushing what is queued, finish() ends it at once.
 */
#include "session.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <varnel/ibkr_wire/versions.hpp>

#include "replies.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
namespace wire = varnel::ibkr::wire;
using asio::awaitable;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// A soft limit: it is tested before an append, so the queue can pass it by one row or one flood
// chunk. Replies and notices do not wait for it.
constexpr std::size_t kHighWater = 256 * 1024;  // queued bytes before streams wait
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kFloodChunk = 64 * 1024;
constexpr std::int64_t kMaxBatch = 4096;  // rows per wake-up before yielding to other work
constexpr auto kLinger = std::chrono::seconds(2);

constexpr auto kAsTuple = asio::as_tuple(use_awaitable);

awaitable<void> wait(asio::steady_timer& timer) {
  // The result is dropped on purpose. A cancelled wait and an expired one look the same, so
  // callers test their condition again after waking.
  co_await timer.async_wait(kAsTuple);
}

void arm_forever(asio::steady_timer& timer) {
  // Cancelling a timer leaves its expiry as it was, so one call is enough for a timer used only as
  // a signal.
  timer.expires_at(Clock::time_point::max());
}

void log_exception(std::exception_ptr e, std::string_view where) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    spdlog::error("{} failed: {}", where, ex.what());
  }
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The time the models are given follows from the count and not from the clock, so a busy machine
// does not change it. At 50 per second, count 3 gives 60 ms.
std::int64_t nominal_ms(std::int64_t count, double rate) {
  return rate > 0 ? static_cast<std::int64_t>(static_cast<double>(count) * 1000.0 / rate) : 0;
}

// Rows or ticks due by now at `rate` per second since `start`, less those already sent.
std::int64_t due(Clock::time_point start, double rate, std::int64_t sent) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // At 50 per second, 2.1 s after the start with 100 sent, this gives 105 - 100 = 5. Counting from
  // a fixed start means that a late wake-up is caught up and errors do not add up. The result can
  // be zero or less.
  return static_cast<std::int64_t>(elapsed * rate) - sent;
}

// The inverse of due(): at 50 per second, number 101 falls 2.02 s after the start. The rate must
// be above zero, which the streams check first.
Clock::time_point when_due(Clock::time_point start, double rate, std::int64_t count) {
  return start + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(count) / rate));
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared,
                 int connection_number)
    : socket_(std::move(socket)),
      shared_(std::move(shared)),
      connection_number_(connection_number),
      wake_writer_(socket_.get_executor()),
      space_(socket_.get_executor()),
      flushed_(socket_.get_executor()),
      linger_(socket_.get_executor()) {
  // A new timer's expiry already lies in the past, so without this the first wait on each would
  // return at once.
  arm_forever(wake_writer_);
  arm_forever(space_);
  arm_forever(flushed_);
}

void Session::start(const std::shared_ptr<Session>& session) {
  const auto ex = session->socket_.get_executor();
  // The writer runs on its own so that the reader can wait for requests while output goes out.
  asio::co_spawn(ex, writer(session),
                 [](std::exception_ptr e) { log_exception(e, "connection writer"); });
  asio::co_spawn(ex, run(session), [](std::exception_ptr e) { log_exception(e, "connection"); });
}

// ------------------------------------------------------------------ connection life

awaitable<void> Session::run(std::shared_ptr<Session> self) {
  co_await self->serve();
  // serve() returns only once the peer's side of the stream has ended or the socket was closed, so
  // nothing is left to read here.
  self->finish();
}

awaitable<bool> Session::read_more() {
  // After the end was seen once, a new read would wait for a readiness event that never comes.
  if (read_ended_) co_return false;
  const auto space = framer_.prepare(kReadChunk);
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(space.data(), space.size()), kAsTuple);
  // On an error n is 0 and the commit adds nothing.
  framer_.commit(n);
  if (ec) {
    read_ended_ = true;
    if (ec != asio::error::eof && ec != asio::error::operation_aborted) {
      spdlog::info("Connection {}: read failed: {}", connection_number_, ec.message());
    }
    co_return false;
  }
  co_return true;
}

awaitable<void> Session::drain() {
  for (;;) {
    const bool more = co_await read_more();
    if (!more) break;
    // A fresh framer each time keeps unread input from piling up in memory.
    framer_ = wire::Framer{};  // what the peer sends now is of no interest
  }
}

awaitable<void> Session::serve() {
  const bool shaken = co_await handshake();
  if (shaken) {
    const bool started = co_await start_session();
    if (started) co_await requests();
  }
  // Reached on every path, refusals included: reading on lets closer() wait for the peer's own
  // close.
  co_await drain();
}

awaitable<bool> Session::handshake() {
  const SimOptions& opts = shared_->options;
  // The opening: "API\0", length, "v<min>..<max>".
  wire::ClientHello hello;
  for (;;) {
    auto got = framer_.next_client_hello();
    if (got.has_error()) {
      spdlog::warn("Connection {}: bad opening, closing: {}", connection_number_,
                   got.error().message());
      begin_close("bad opening");
      co_return false;
    }
    if (got->has_value()) {
      // The framer keeps whatever followed the opening, so frames sent along with it are not lost.
      hello = **got;
      break;
    }
    const bool more = co_await read_more();
    if (!more) co_return false;
  }
  // Hits the first connections only: with a setting of 2, connections 1 and 2 are closed and
  // connection 3 is served.
  if (connection_number_ <= faults().close_in_handshake) {
    spdlog::info("Connection {}: closing during the handshake (--close-in-handshake)",
                 connection_number_);
    begin_close("fault: close in handshake");
    co_return false;
  }
  // The highest version both sides speak. With a server version of 176, a client offering 100..187
  // gets 176, while one offering 180..187 is refused below, as 176 is under its minimum.
  version_ = std::min(hello.max_version, opts.server_version);
  if (version_ < hello.min_version || version_ < wire::kMinClientVersion) {
    spdlog::warn(
        "Connection {}: cannot serve the client's range v{}..{} (we speak {}..{}); closing",
        connection_number_, hello.min_version, hello.max_version, wire::kMinClientVersion,
        opts.server_version);
    begin_close("version range");
    co_return false;
  }
  append_handshake_reply(out_, version_);
  wake_writer();
  spdlog::info("Connection {}: client offers v{}..{}, serving v{}", connection_number_,
               hello.min_version, hello.max_version, version_);
  co_return true;
}

awaitable<std::optional<wire::ClientMessage>> Session::next_request() {
  for (;;) {
    // Frames already buffered are used up before the socket is read again, since one read can
    // bring several.
    auto frame = framer_.next();
    if (frame.has_error()) {
      spdlog::warn("Connection {}: {}", connection_number_, frame.error().message());
      // A broken frame leaves no way to find where the next one starts, so the connection ends. A
      // frame that is whole but cannot be decoded is skipped further down.
      begin_close("framing error");
      co_return std::nullopt;
    }
    if (!frame->has_value()) {
      const bool more = co_await read_more();
      if (!more) co_return std::nullopt;
      continue;
    }
    auto message = wire::decode_client_message(**frame, version_);
    if (message.has_value()) co_return std::move(*message);
    // record_ is set once START_API has been accepted, so it tells the two phases apart.
    if (record_) {
      // Current TWS keeps the connection after an unreadable request.
      error(wire::kNoValidId, code::kErrorReading,
            std::string(text::kErrorReading) + message.error().message());
    } else {
      spdlog::warn("Connection {}: dropped a bad message before START_API: {}", connection_number_,
                   message.error().message());
    }
  }
}

awaitable<bool> Session::start_session() {
  const SimOptions& opts = shared_->options;
  // Nothing but START_API counts before the session has started.
  for (;;) {
    auto message = co_await next_request();
    if (!message) co_return false;
    if (const auto* start = std::get_if<wire::StartApi>(&*message)) {
      client_id_ = start->client_id;
      break;
    }
    spdlog::warn("Connection {}: dropped a request sent before START_API", connection_number_);
  }
  if (!shared_->ids.acquire(client_id_)) {
    spdlog::info("Connection {}: client id {} is in use: 326, then close", connection_number_,
                 client_id_);
    // The notice must be queued before begin_close(), because error() writes nothing once the
    // connection is closing. closer() then sends it before shutting down.
    error(wire::kNoValidId, code::kClientIdInUse, text::kClientIdInUse);
    begin_close("client id in use");
    co_return false;
  }
  // finish() releases the id only when this is set. Otherwise a connection refused for a duplicate
  // id would free the id of the one that holds it.
  id_held_ = true;
  // The request handlers use record_ without a check, which holds because requests() runs only
  // after this function has succeeded.
  record_ = shared_->dump.add_connection(client_id_, version_);
  spdlog::info("Connection {}: client id {} started", connection_number_, client_id_);
  append_managed_accounts(out_, version_, opts.account);
  append_next_valid_id(out_, version_, 1);
  error(wire::kNoValidId, code::kMarketDataFarmOk, "Market data farm connection is OK:usfarm");
  error(wire::kNoValidId, code::kHmdsFarmOk, "HMDS data farm connection is OK:ushmds");
  error(wire::kNoValidId, code::kSecDefFarmOk, "Sec-def data farm connection is OK:secdefnj");
  co_return true;
}

awaitable<void> Session::requests() {
  while (!closing_) {
    auto message = co_await next_request();
    if (!message) co_return;
    handle(*message);
  }
}

// Only streams still running are in the maps, so one that was cancelled or had ended keeps that
// state in the dump. Clearing the maps is fine while the coroutines run, as each holds its own
// reference to its subscription.
void Session::stop_streams() {
  for (auto& [id, sub] : depth_) {
    // Set before the timer is cancelled, so the stream finds the flag when it wakes.
    sub->stopped = true;
    sub->book->state = StreamState::Disconnected;
    sub->timer.cancel();
  }
  for (auto& [id, sub] : ticks_) {
    sub->stopped = true;
    sub->log->state = StreamState::Disconnected;
    sub->timer.cancel();
  }
  depth_.clear();
  ticks_.clear();
}

void Session::begin_close(std::string_view why) {
  // Several faults and the reader can ask for a close; the first one counts, so only one closer is
  // started.
  if (closing_) return;
  closing_ = true;
  spdlog::debug("Connection {}: closing ({})", connection_number_, why);
  stop_streams();
  // Streams waiting for room would otherwise sleep on; they wake, see closing_ and return.
  space_.cancel();
  // Written now, before the peer can see the end of the stream.
  if (record_) shared_->dump.write();
  asio::co_spawn(socket_.get_executor(), closer(shared_from_this()),
                 [](std::exception_ptr e) { log_exception(e, "connection closer"); });
}

awaitable<void> Session::closer(std::shared_ptr<Session> self) {
  // Both tests are needed: during a write out_ may be empty while its last bytes are still in the
  // writer's chunk.
  while (!self->finished_ && (self->writing_ || !self->out_.empty())) {
    co_await wait(self->flushed_);
  }
  if (self->finished_) co_return;
  boost::system::error_code ec;
  self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  // Closing while the peer's bytes sit unread would reset the connection and could destroy
  // what we sent; wait for its close instead, but not forever.
  self->linger_.expires_after(kLinger);
  // Ends early when the peer closes: the reader then returns and run() calls finish(), which
  // cancels this timer. The finish() below does nothing in that case.
  co_await wait(self->linger_);
  self->finish();
}

// Can be reached from the reader, the writer, the closer and Server::stop(), in any order; the
// flag makes the later calls harmless. Output still queued is dropped.
void Session::finish() {
  if (finished_) return;
  finished_ = true;
  closing_ = true;
  boost::system::error_code ec;
  socket_.close(ec);
  stop_streams();
  // Each cancel lets a waiting coroutine return and give up its reference. A timer left out here
  // would keep the session in memory.
  wake_writer_.cancel();
  space_.cancel();
  flushed_.cancel();
  linger_.cancel();
  if (id_held_) shared_->ids.release(client_id_);
  id_held_ = false;
  if (record_) {
    record_->open = false;
    shared_->dump.write();
  }
  spdlog::info("Connection {}: closed", connection_number_);
}

// ------------------------------------------------------------------ output

void Session::wake_writer() {
  // Does nothing while the writer is busy sending. No wake-up is lost, as the writer looks at out_
  // again before it waits.
  wake_writer_.cancel();
}

void Session::error(int id, int code, std::string_view text) {
  if (closing_) return;
  append_error(out_, version_, id, code, text);
  wake_writer();
}

awaitable<void> Session::writer(std::shared_ptr<Session> self) {
  std::string chunk;
  while (!self->finished_) {
    // There is no suspension between this test and the start of the wait below, so on the single
    // thread no append can slip in unnoticed.
    if (self->out_.empty()) {
      self->flushed_.cancel();
      co_await wait(self->wake_writer_);
      continue;
    }
    chunk.clear();
    // async_write needs memory that stays put, so it gets a buffer of its own while others go on
    // appending to out_. Swapping also hands the old buffer's capacity back for reuse.
    chunk.swap(self->out_);
    self->writing_ = true;
    // The queue is empty from this moment, so streams may refill it during the write. What is in
    // flight does not count towards the limit.
    self->space_.cancel();
    auto [ec, n] = co_await asio::async_write(self->socket_, asio::buffer(chunk), kAsTuple);
    self->writing_ = false;
    if (ec) {
      if (!self->finished_) {
        spdlog::info("Connection {}: write failed: {}", self->connection_number_, ec.message());
      }
      self->finish();
      co_return;
    }
  }
}

awaitable<bool> Session::wait_for_space() {
  // A loop, because one cancel wakes all the waiting streams and the first to run may fill the
  // queue again.
  while (!closing_ && out_.size() >= kHighWater) {
    co_await wait(space_);
  }
  co_return !closing_;
}

// ------------------------------------------------------------------ requests

void Session::handle(const wire::ClientMessage& message) {
  // The visitor has no catch-all, so a message type added to the variant fails to compile until it
  // is handled here.
  std::visit(Overloaded{
                 [&](const wire::ReqMktDepth& m) { on_req_mkt_depth(m); },
                 [&](const wire::CancelMktDepth& m) { on_cancel_mkt_depth(m); },
                 [&](const wire::ReqTickByTickData& m) { on_req_tick_by_tick(m); },
                 [&](const wire::CancelTickByTickData& m) { on_cancel_tick_by_tick(m); },
                 [&](const wire::ReqContractData& m) { on_req_contract_data(m); },
                 [&](const wire::ReqCurrentTime&) {
                   append_current_time(out_, version_, unix_ms_now() / 1000);
                   wake_writer();
                 },
                 [&](const wire::StartApi&) {
                   spdlog::warn("Connection {}: START_API again, ignored", connection_number_);
                 },
                 [&](const wire::UnknownMessage& m) {
                   spdlog::info("Connection {}: ignoring request with message id {}",
                                connection_number_, m.message_id);
                 },
             },
             message);
}

bool Session::known_contract(const wire::Contract& contract) const {
  // An empty security type passes as a stock; an empty symbol never does.
  return !contract.symbol.empty() && (contract.sec_type == "STK" || contract.sec_type.empty()) &&
         !shared_->options.is_unknown_symbol(contract.symbol);
}

bool Session::id_in_use(int req_id) const {
  // Depth and tick-by-tick requests share one set of ids: while depth 7 runs, a tick-by-tick
  // request with id 7 is refused. Ended streams leave the maps, so their ids can be used again.
  return depth_.count(req_id) != 0 || ticks_.count(req_id) != 0;
}

void Session::on_req_mkt_depth(const wire::ReqMktDepth& req) {
  const SimOptions& opts = shared_->options;
  if (id_in_use(req.req_id))
    return error(req.req_id, code::kDuplicateTicker, text::kDuplicateTicker);
  if (!known_contract(req.contract)) {
    return error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  if (faults().refuse_depth == code::kDepthNotSupported) {
    return error(req.req_id, code::kDepthNotSupported, text::kDepthNotSupported);
  }
  // Only running streams count: with a limit of 3 and three open the fourth is refused, and after
  // a cancel there is room again.
  if (faults().refuse_depth == code::kMaxDepthRequests ||
      static_cast<int>(depth_.size()) >= opts.max_depth_requests) {
    return error(req.req_id, code::kMaxDepthRequests, max_depth_text(opts.max_depth_requests));
  }
  // A request for 0 rows gets 1, and one above the limit gets the limit; neither is refused.
  const int rows = std::clamp(req.num_rows, 1, opts.max_rows);
  auto book = std::make_shared<DepthBook>(
      req.req_id, req.contract.symbol, req.is_smart_depth,
      DepthModel(opts.seed, req.contract.symbol, rows, req.is_smart_depth));
  // The dump record and the stream share this book, so the record follows the model as it advances
  // and outlasts the subscription.
  record_->depth.push_back(book);
  auto sub = std::make_shared<DepthSub>(std::move(book), socket_.get_executor());
  depth_[req.req_id] = sub;
  spdlog::info("Connection {}: depth {} for {} ({} rows, smart_depth={})", connection_number_,
               req.req_id, req.contract.symbol, rows, req.is_smart_depth);
  asio::co_spawn(socket_.get_executor(), depth_stream(shared_from_this(), std::move(sub)),
                 [](std::exception_ptr e) { log_exception(e, "depth stream"); });
}

void Session::on_cancel_mkt_depth(const wire::CancelMktDepth& req) {
  const auto it = depth_.find(req.req_id);
  if (it == depth_.end()) {
    // Also the answer to a cancel that crosses with the simulator's own end of the stream, since
    // end_depth() has already removed the id.
    return error(req.req_id, code::kCantFindDepth,
                 std::string(text::kCantFindDepth) + std::to_string(req.req_id));
  }
  spdlog::info("Connection {}: depth {} cancelled", connection_number_, req.req_id);
  end_depth(*it->second, StreamState::Cancelled);
}

void Session::on_req_tick_by_tick(const wire::ReqTickByTickData& req) {
  if (id_in_use(req.req_id))
    return error(req.req_id, code::kDuplicateTicker, text::kDuplicateTicker);
  if (!known_contract(req.contract)) {
    return error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  int tick_type = 0;
  if (req.tick_type == "Last") tick_type = 1;
  if (req.tick_type == "AllLast") tick_type = 2;
  // Zero stands for a tick type other than the two above, such as "BidAsk".
  if (tick_type == 0) {
    spdlog::warn("Connection {}: tick type \"{}\" is not simulated; refused with 10189",
                 connection_number_, req.tick_type);
    return error(req.req_id, code::kTickByTickRefused, text::kTickByTickRefused);
  }
  if (req.number_of_ticks > 0) {
    spdlog::info("Connection {}: {} historical ticks asked; none are simulated", connection_number_,
                 req.number_of_ticks);
  }
  auto log = std::make_shared<TickLog>();
  log->req_id = req.req_id;
  log->symbol = req.contract.symbol;
  log->tick_type = req.tick_type;
  // Nothing refused above gets this far, so the dump lists only streams that were started.
  record_->ticks.push_back(log);
  auto sub = std::make_shared<TickSub>(std::move(log),
                                       TradeModel(shared_->options.seed, req.contract.symbol),
                                       tick_type, socket_.get_executor());
  ticks_[req.req_id] = sub;
  spdlog::info("Connection {}: tick-by-tick {} for {} ({})", connection_number_, req.req_id,
               req.contract.symbol, req.tick_type);
  asio::co_spawn(socket_.get_executor(), tick_stream(shared_from_this(), std::move(sub)),
                 [](std::exception_ptr e) { log_exception(e, "tick stream"); });
}

void Session::on_cancel_tick_by_tick(const wire::CancelTickByTickData& req) {
  const auto it = ticks_.find(req.req_id);
  if (it == ticks_.end()) {
    return error(req.req_id, code::kCantFindEId,
                 std::string(text::kCantFindEId) + std::to_string(req.req_id));
  }
  spdlog::info("Connection {}: tick-by-tick {} cancelled", connection_number_, req.req_id);
  end_ticks(*it->second, StreamState::Cancelled);
}

void Session::on_req_contract_data(const wire::ReqContractData& req) {
  if (!known_contract(req.contract)) {
    return error(req.req_id, code::kNoSecurityDefinition, text::kNoSecurityDefinition);
  }
  append_contract_data(out_, version_, req.req_id, req.contract.symbol, req.contract.exchange,
                       req.contract.currency);
  // The end marker follows at once because one request yields a single contract here.
  append_contract_data_end(out_, version_, req.req_id);
  wake_writer();
  record_->contracts.push_back({req.req_id, req.contract.symbol, company_for(req.contract.symbol)});
  shared_->dump.write();
}

void Session::end_depth(DepthSub& sub, StreamState state) {
  sub.stopped = true;
  sub.book->state = state;
  sub.timer.cancel();
  depth_.erase(sub.book->req_id);  // may destroy the map's reference; the stream holds another
  shared_->dump.write();
}

void Session::end_ticks(TickSub& sub, StreamState state) {
  sub.stopped = true;
  sub.log->state = state;
  sub.timer.cancel();
  ticks_.erase(sub.log->req_id);
  shared_->dump.write();
}

// ------------------------------------------------------------------ depth

awaitable<void> Session::depth_stream(std::shared_ptr<Session> self,
                                      std::shared_ptr<DepthSub> sub) {
  const FaultPlan& f = self->faults();
  const double rate = self->shared_->options.depth_rate;
  // A flood takes the place of the whole stream: the faults below and those in emit_row() do not
  // apply to it.
  if (f.flood_rows > 0) {
    co_await self->flood(*sub);
    co_return;
  }
  // emit_row() compares against a row count that is at least 1, so a malformed frame before the
  // first row has to be sent here.
  if (f.malformed != MalformedKind::None && f.malformed_after == 0) {
    append_malformed(self->out_, f.malformed, sub->book->req_id);
    self->wake_writer();
    if (f.malformed == MalformedKind::Oversize) {
      self->begin_close("fault: oversize");
      co_return;
    }
  }
  // The initial book goes out at once; updates follow at the configured rate.
  std::int64_t updates = 0;
  auto start = Clock::now();
  while (self->live(*sub)) {
    if (sub->book->model.filling()) {
      const bool go_on = co_await self->emit_row(*sub, nominal_ms(updates, rate));
      if (!go_on) co_return;
      // Repeated for each row of the initial book, so the first update falls due one interval
      // after its last row. A rebuild after an update has gone out keeps the old start, and the
      // updates that fell due meanwhile are caught up.
      if (updates == 0) start = Clock::now();  // pacing starts after the initial book
      continue;
    }
    // A rate of zero sends the initial book and then sleeps until the stream is cancelled or the
    // connection ends.
    if (rate <= 0) {
      arm_forever(sub->timer);
      co_await wait(sub->timer);
      continue;
    }
    const std::int64_t n = std::min(due(start, rate, updates), kMaxBatch);
    if (n <= 0) {
      sub->timer.expires_at(when_due(start, rate, updates + 1));
      co_await wait(sub->timer);
      continue;
    }
    // A 317 inside the batch starts a rebuild, which goes out at once like the initial book.
    for (std::int64_t i = 0; i < n && !sub->book->model.filling(); ++i) {
      const bool go_on = co_await self->emit_row(*sub, nominal_ms(updates, rate));
      if (!go_on) co_return;
      ++updates;
    }
    // emit_row() does not suspend while there is room, so without this a fast stream could keep
    // the reader and writer from running.
    co_await asio::post(self->socket_.get_executor(), use_awaitable);
  }
}

awaitable<bool> Session::emit_row(DepthSub& sub, std::int64_t nominal) {
  const bool space = co_await wait_for_space();
  // The wait may have lasted long enough for a cancel to arrive, so the stream is checked again.
  // False tells the caller to return without touching the stream further.
  if (!space || !live(sub)) co_return false;
  DepthBook& book = *sub.book;
  const FaultPlan& f = faults();
  // From here on nothing waits, so the model and the output stay in step.
  append_depth_row(out_, version_, book.req_id, book.smart, book.model.next(nominal));
  wake_writer();
  ++book.rows_sent;
  ++rows_on_connection_;
  if (f.notice_2152 && book.rows_sent == 2) {
    error(book.req_id, code::kDepthPermissions, depth_permissions_text());
  }
  // Equality makes this happen once per depth stream, and so do the notice above and the reset
  // below.
  if (f.malformed != MalformedKind::None && book.rows_sent == f.malformed_after) {
    spdlog::info("Connection {}: malformed frame ({}) in depth {}", connection_number_,
                 to_string(f.malformed), book.req_id);
    append_malformed(out_, f.malformed, book.req_id);
    if (f.malformed == MalformedKind::Oversize) {
      begin_close("fault: oversize frame");
      co_return false;
    }
  }
  // The client hears of the reset before the rows of the rebuilt book. If the end is set to the
  // same count, 317 goes out first and 316 follows.
  if (f.reset_after > 0 && book.rows_sent == f.reset_after) {
    spdlog::info("Connection {}: 317 reset of depth {}", connection_number_, book.req_id);
    error(book.req_id, code::kDepthReset, text::kDepthReset);
    book.model.reset(nominal);
    ++book.resets;
  }
  if (f.end_depth_after > 0 && book.rows_sent >= f.end_depth_after) {
    spdlog::info("Connection {}: ending depth {} with 316 after {} rows", connection_number_,
                 book.req_id, book.rows_sent);
    error(book.req_id, code::kDepthHalted, text::kDepthHalted);
    end_depth(sub, StreamState::Ended);
    co_return false;
  }
  // Counts the rows of all depth streams together: with a setting of 100, two streams that have
  // sent 60 and 40 rows drop the connection.
  if (f.drop_after > 0 && rows_on_connection_ >= f.drop_after) {
    spdlog::info("Connection {}: dropping the connection after {} depth rows", connection_number_,
                 rows_on_connection_);
    begin_close("fault: drop after rows");
    co_return false;
  }
  co_return true;
}

awaitable<void> Session::flood(DepthSub& sub) {
  DepthBook& book = *sub.book;
  const int rows = faults().flood_rows;
  // Encoded ahead from a copy of the model, which yields the same rows; the real model takes
  // the copy's state once everything is out, or replays what went out if the stream stops early.
  DepthModel ahead = book.model;
  std::vector<std::string> chunks;
  std::vector<int> chunk_rows;
  std::string chunk;
  int in_chunk = 0;
  for (int i = 0; i < rows; ++i) {
    append_depth_row(chunk, version_, book.req_id, book.smart, ahead.next(i));
    ++in_chunk;
    // A chunk is closed once it reaches the size or holds the last row, so each chunk ends on a
    // whole row and its count is exact.
    if (chunk.size() >= kFloodChunk || i + 1 == rows) {
      chunks.push_back(std::move(chunk));
      chunk_rows.push_back(in_chunk);
      chunk.clear();
      in_chunk = 0;
    }
  }
  spdlog::info("Connection {}: flooding depth {} with {} rows", connection_number_, book.req_id,
               rows);
  int sent = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const bool space = co_await wait_for_space();
    if (!space || !live(sub)) {
      // Uses the same times as the encoding above, 0, 1, 2 and so on, so the dumped book matches
      // the rows that were queued.
      for (int i = 0; i < sent; ++i) book.model.next(i);
      co_return;
    }
    out_ += chunks[c];
    wake_writer();
    sent += chunk_rows[c];
    book.rows_sent += chunk_rows[c];
    rows_on_connection_ += chunk_rows[c];
  }
  book.model = std::move(ahead);
  error(book.req_id, code::kDepthHalted, text::kDepthHalted);
  end_depth(sub, StreamState::Ended);
}

// ------------------------------------------------------------------ ticks

awaitable<void> Session::tick_stream(std::shared_ptr<Session> self, std::shared_ptr<TickSub> sub) {
  const double rate = self->shared_->options.trade_rate;
  // Unlike depth there is no opening burst: at 4 trades per second the first tick goes out 250 ms
  // after the start.
  const auto start = Clock::now();
  std::int64_t sent = 0;
  while (self->live(*sub)) {
    if (rate <= 0) {
      arm_forever(sub->timer);
      co_await wait(sub->timer);
      continue;
    }
    const std::int64_t n = std::min(due(start, rate, sent), kMaxBatch);
    if (n <= 0) {
      sub->timer.expires_at(when_due(start, rate, sent + 1));
      co_await wait(sub->timer);
      continue;
    }
    for (std::int64_t i = 0; i < n; ++i) {
      const bool go_on = co_await self->emit_tick(*sub, nominal_ms(sent, rate));
      if (!go_on) co_return;
      ++sent;
    }
    co_await asio::post(self->socket_.get_executor(), use_awaitable);
  }
}

awaitable<bool> Session::emit_tick(TickSub& sub, std::int64_t nominal) {
  const bool space = co_await wait_for_space();
  if (!space || !live(sub)) co_return false;
  TickLog& log = *sub.log;
  // Called only after the wait, so a tick is stamped with the second in which it is queued and not
  // the one in which it fell due.
  const TradeTick tick = sub.model.next(nominal, unix_ms_now() / 1000);
  append_trade_tick(out_, version_, log.req_id, sub.tick_type, tick);
  wake_writer();
  ++log.ticks_sent;
  // Only the first ticks are kept, which bounds memory on a long run; ticks_sent goes on counting.
  if (log.ticks.size() < TickLog::kMaxKept) log.ticks.push_back(tick);
  const int end_after = faults().end_trades_after;
  if (end_after > 0 && log.ticks_sent >= end_after) {
    spdlog::info("Connection {}: ending tick-by-tick {} with 10197 after {} ticks",
                 connection_number_, log.req_id, log.ticks_sent);
    // Queued before end_ticks(), and the connection itself stays open for its other streams.
    error(log.req_id, code::kCompetingSession, text::kCompetingSession);
    end_ticks(sub, StreamState::Ended);
    co_return false;
  }
  co_return true;
}

}  // namespace varnel::sim
