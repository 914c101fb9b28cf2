// The heartbeat of a running connection: a probe after a silence, the streams told when its
// answer is late, and the connection closed when none comes.
#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "connection.hpp"
#include "varnel/ibkr/duration_text.hpp"

namespace varnel::ibkr::detail {
using boost::asio::awaitable;

awaitable<void> Connection::heartbeat(std::shared_ptr<Connection> self) {
  Connection& c = *self;
  using Clock = std::chrono::steady_clock;
  const auto wait_until = [&c](Clock::time_point when) -> awaitable<bool> {
    c.heartbeat_timer_.expires_at(when);
    auto [ec] = co_await c.heartbeat_timer_.async_wait(kAsTuple);
    co_return !ec && c.state_ == State::ready;
  };
  // A server that is heard from, or that we are not listening to (a full queue), is alive.
  const auto heard_since = [&c](Clock::time_point since) {
    return c.waiting_for_room_ || c.last_heard_ > since;
  };
  for (;;) {
    if (!co_await wait_until(c.last_heard_ + c.options_.heartbeat_idle)) co_return;
    if (c.waiting_for_room_) c.last_heard_ = Clock::now();  // next look: a whole idle time on
    if (heard_since(Clock::now() - c.options_.heartbeat_idle)) continue;
    const Clock::time_point probe = Clock::now();
    if (!c.send(wire::ReqCurrentTime{}, "REQ_CURRENT_TIME")) co_return;
    c.barriers_.push_back(kHeartbeatProbe);
    if (!co_await wait_until(probe + c.options_.heartbeat_late)) co_return;
    if (heard_since(probe)) continue;
    c.broadcast_notice(wire::ErrMsg{-1, kHeartbeatLate,
                                    fmt::format("No answer from TWS at {} for {}", c.address_,
                                                duration_text(c.options_.heartbeat_late)),
                                    "", 0});
    if (!co_await wait_until(probe + c.options_.heartbeat_answer)) co_return;
    if (!heard_since(probe)) {
      c.close_now(Error{make_error_code(Errc::ConnectionLost),
                        fmt::format("Connection to IBKR at {} lost: no answer to the heartbeat "
                                    "within {}",
                                    c.address_, duration_text(c.options_.heartbeat_answer))});
      co_return;
    }
    c.broadcast_notice(wire::ErrMsg{-1, kHeartbeatAnswered,
                                    fmt::format("TWS at {} answers again", c.address_), "", 0});
  }
}

}  // namespace varnel::ibkr::detail
