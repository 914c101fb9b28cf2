#include "session/detail.hpp"

#include <spdlog/spdlog.h>

namespace varnel::sim::detail {
namespace asio = boost::asio;

asio::awaitable<void> wait(asio::steady_timer& timer) {
  co_await timer.async_wait(kAsTuple);
}

asio::awaitable<void> Wake::wait() {
  co_await channel_.async_receive(kAsTuple);
}

void log_exception(std::exception_ptr e, std::string_view where) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    spdlog::error("{} failed: {}", where, ex.what());
  }
}

}  // namespace varnel::sim::detail
