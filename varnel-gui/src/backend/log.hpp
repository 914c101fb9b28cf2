#pragma once
// The backend's logger, "varnel_gui". Start-up installs it; code run without it (tests,
// benchmarks) logs through spdlog's default logger instead of failing.

#include <spdlog/spdlog.h>

#include <memory>

namespace varnel_gui {

inline std::shared_ptr<spdlog::logger> gui_log() {
  if (auto logger = spdlog::get("varnel_gui")) return logger;
  return spdlog::default_logger();
}

}  // namespace varnel_gui
