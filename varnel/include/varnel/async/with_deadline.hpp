#pragma once
// A deadline as a race: one asynchronous operation against a timer, the loser cancelled and
// awaited, so nothing of the race outlives it (no armed timer keeps its owner alive).

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace varnel::async {
namespace detail {

template <class Signature>
struct CompletionArgs;
template <class R, class... Args>
struct CompletionArgs<R(Args...)> {
  using type = std::tuple<std::decay_t<Args>...>;
};

// A deferred operation with an executor of its own, which the group hands to its handler.
template <class Executor, class Op>
struct OnExecutor {
  using executor_type = Executor;
  Executor executor;
  Op op;

  executor_type get_executor() const noexcept { return executor; }
  template <class Token>
  auto operator()(Token&& token) && {
    return std::move(op)(std::forward<Token>(token));
  }
};

template <std::size_t First, class Tuple, std::size_t... I>
auto slice(Tuple&& tuple, std::index_sequence<I...>) {
  return std::make_tuple(std::get<First + I>(std::forward<Tuple>(tuple))...);
}

}  // namespace detail

// The completion arguments of the deferred operation `Op`, as a tuple.
template <class Op>
using CompletionArgs =
    typename detail::CompletionArgs<typename boost::asio::completion_signature_of<Op>::type>::type;

// Races `op` (a deferred operation, e.g. `socket.async_read_some(buffer, asio::deferred)`; it is
// consumed) against `timer`, whose expiry the caller has set. Returns the operation's completion
// arguments, or none when the timer expired first; either way the other one has been cancelled
// (per-operation, terminal) and has ended. A cancel of the awaiting coroutine reaches both, and
// the operation's own result then tells. An operation that ignores per-operation cancellation
// makes the race wait for its end.
//
// Both are bound to the awaiting coroutine's executor, which must be a strand when the I/O
// context has several threads: Boost 1.81's group handlers carry none, and a wait completing on
// another thread would cancel its sibling there, racing with the sibling's own strand.
//
// `op` is taken by reference, not by value: g++ 12 destroys a prvalue argument of a coroutine
// called inside co_await twice. Name the operation first.
template <class Op>
boost::asio::awaitable<std::optional<CompletionArgs<Op>>> with_deadline(
    Op& op, boost::asio::steady_timer& timer) {
  namespace asio = boost::asio;
  const auto executor = co_await asio::this_coro::executor;
  detail::OnExecutor<std::decay_t<decltype(executor)>, Op> bound{executor, std::move(op)};
  auto expiry = timer.async_wait(asio::bind_executor(executor, asio::deferred));
  auto raced = co_await asio::experimental::make_parallel_group(std::move(bound), std::move(expiry))
                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // (completion order, the operation's arguments..., the timer's error)
  constexpr std::size_t kArgs = std::tuple_size_v<CompletionArgs<Op>>;
  const std::size_t first = std::get<0>(raced)[0];
  if (first == 1 && !std::get<1 + kArgs>(raced)) co_return std::nullopt;
  co_return detail::slice<1>(std::move(raced), std::make_index_sequence<kArgs>());
}

}  // namespace varnel::async
