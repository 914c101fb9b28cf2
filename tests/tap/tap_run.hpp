#pragma once
// varnel-tap run as a child process by the tests: waiting on its log, its exit, its lines.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace varnel::test_support {

// Reads the tap's output until its log (standard error) holds `needle`.
inline bool wait_for_log(ChildProcess& tap, const std::string& needle, Clock::time_point deadline) {
  using namespace std::chrono_literals;
  while (tap.err().find(needle) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    tap.wait_for_line("\x01 never printed", std::min(deadline, Clock::now() + 50ms));
  }
  return true;
}

// The exit status once the program has ended; -1 after 20 s or when a signal ended it.
inline int exit_status(ChildProcess& tap) {
  using namespace std::chrono_literals;
  const auto status = tap.wait_for_exit(Clock::now() + 20s);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The lines of `text`, without their '\n'; a last line without one is kept.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace varnel::test_support
