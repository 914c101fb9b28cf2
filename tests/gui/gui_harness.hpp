#pragma once
// What a run of the real window needs around it: an X server of its own, a scratch folder, a
// FIFO through which the test hook receives its script, and the program's environment. Free
// of GoogleTest, so that the page benchmark under bench/gui uses it too.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace varnel_gui::testing {

using varnel::test_support::ChildProcess;
using varnel::test_support::Clock;

// Limits of a run of the program, generous for a loaded two-core machine under
// AddressSanitizer; each wait ends as soon as its condition holds.
inline constexpr std::chrono::seconds kStartLimit{60};  // X server, window, page loaded
inline constexpr std::chrono::seconds kExitLimit{30};   // from "close" to the process's end

// Xvfb on a free display number, ended (by its pid) with the object. Throws
// std::runtime_error when it gives no display within `limit`.
class Xvfb {
 public:
  Xvfb(const std::string& binary, Clock::duration limit);
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

// A fresh folder under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A headless Weston (a Wayland compositor drawing into memory) with a runtime folder of its
// own, ended (by its pid) with the object. A client needs both: WAYLAND_DISPLAY=socket() and
// XDG_RUNTIME_DIR=runtime_dir(). Throws std::runtime_error when its socket does not appear
// within `limit`.
class HeadlessWeston {
 public:
  HeadlessWeston(const std::string& binary, Clock::duration limit);
  const std::string& socket() const { return socket_; }
  const std::string& runtime_dir() const { return runtime_.path(); }

 private:
  TempDir runtime_;
  std::string socket_ = "wayland-varnel-test";
  std::unique_ptr<ChildProcess> server_;
};

// Writes `text` into the FIFO at `path` once its reader (the program, after the page loaded)
// opens it. False when nobody opened it before `deadline` or the write was cut short.
bool write_fifo(const std::string& path, const std::string& text, Clock::time_point deadline);

// The whole file; throws std::runtime_error naming the path when it cannot be read.
std::string read_text(const std::string& path);

// The environment of every run of the program: plain log lines, the leak suppressions in
// `lsan_suppressions`, and stacks deep enough for them to match (read by sanitizer builds only).
std::map<std::string, std::string> program_env(const std::string& lsan_suppressions);

// The last `limit` characters of `text`, for failure messages.
std::string tail(const std::string& text, std::size_t limit = 6000);

// The ends of a program's standard output and error, for failure messages.
std::string diagnostics(const ChildProcess& app);

// The page's web process: the child of `parent` running WebKitWebProcess; nullopt while there
// is none.
std::optional<pid_t> web_process_of(pid_t parent);

// Resident memory of `pid` in KiB (VmRSS), or nullopt when it has ended.
std::optional<long> resident_kib(pid_t pid);

// Width and height from a PNG file's header, or nullopt when it is not a PNG.
std::optional<std::pair<int, int>> png_size(const std::string& path);

}  // namespace varnel_gui::testing
