#pragma once
// Helpers shared by the parts of Session (session.cpp: the connection and the replay's side;
// requests.cpp: the requests; streams.cpp: the streams and their faults).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <string_view>

namespace varnel::sim::detail {

// Queued bytes of a connection before its streams wait. With the chunk the writer has in flight,
// a connection holds at most about twice this plus one large frame.
inline constexpr std::size_t kHighWater = 256 * 1024;
// Queued bytes before the request reader waits too: only replies to requests go past the
// streams' mark, so requests (a cancel above all) are still read while a stream fills the queue,
// as TWS reads them, and a client that sends and never reads still cannot grow it.
inline constexpr std::size_t kRequestHighWater = 3 * kHighWater;

inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Until the timer expires or is cancelled. Defined once, in session.cpp: an inline coroutine's
// frame differs between translation units, which link-time optimisation reports as an ODR
// violation.
boost::asio::awaitable<void> wait(boost::asio::steady_timer& timer);

inline void arm_forever(boost::asio::steady_timer& timer) {
  timer.expires_at(std::chrono::steady_clock::time_point::max());
}

void log_exception(std::exception_ptr e, std::string_view where);

// std::visit over several lambdas.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace varnel::sim::detail
