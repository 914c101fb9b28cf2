#pragma once
// The backend's logger, "varnel_gui". Start-up installs it; code run without it (tests,
// benchmarks) logs through spdlog's default logger instead of failing.

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <string>

namespace varnel_gui {

inline std::shared_ptr<spdlog::logger> gui_log() {
  if (auto logger = spdlog::get("varnel_gui")) return logger;
  return spdlog::default_logger();
}

// The completion of a coroutine nobody awaits: a failure is logged as "<what> failed: ...".
inline auto log_failure(std::string what) {
  return [what = std::move(what)](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      gui_log()->error("{} failed: {}", what, e.what());
    }
  };
}

}  // namespace varnel_gui
