#pragma once
// Helpers shared by the simulator's coroutines: the sessions, their parts and the replay.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <exception>
#include <string_view>

namespace varnel::sim::detail {

inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Until the timer expires or is cancelled. Defined once, in detail.cpp: an inline coroutine's
// frame differs between translation units, which link-time optimisation reports as an ODR
// violation.
boost::asio::awaitable<void> wait(boost::asio::steady_timer& timer);

// The wake-up of one waiting coroutine: a channel with room for one signal. A signal sent while
// nobody waits is kept for the next wait, and signals sent meanwhile merge into it, so the waiter
// re-checks what it waits for after every wake-up. Its completion is posted, never run inside
// notify().
class Wake {
 public:
  explicit Wake(const boost::asio::any_io_executor& ex) : channel_(ex, 1) {}
  void notify() { channel_.try_send(boost::system::error_code{}); }
  // Until the next notify(), or at once when one is pending.
  boost::asio::awaitable<void> wait();

 private:
  boost::asio::experimental::channel<void(boost::system::error_code)> channel_;
};

void log_exception(std::exception_ptr e, std::string_view where);

// std::visit over several lambdas.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace varnel::sim::detail
