#include "runtime.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace varnel_gui::runtime {

Runtime::Runtime(std::size_t threads)
    : io_(static_cast<int>(threads)), work_(std::in_place, io_.get_executor()) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A handler that throws must not take the whole program down with it.
          spdlog::error("Uncaught error in the backend runtime: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop(std::chrono::milliseconds grace) {
  work_.reset();
  // Without the guard, the workers return once nothing is left to do.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!io_.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

}  // namespace varnel_gui::runtime
