/*
 * Starts and watches the processes that a run of the real window depends on. The Xvfb and
 * HeadlessWeston constructors launch a display server and return only once it has announced
 * itself, through a pipe for the one and a socket file for the other, or throw with its error
 * output. The free functions then serve a running program: they feed its script FIFO, build its
 * environment, and read /proc to find its web process and that process's memory. Waits are polling
 * loops against a deadline, so a server that never gets ready ends in an exception.
 */
#include "gui_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnel_gui::testing {

Xvfb::Xvfb(const std::string& binary, Clock::duration limit) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  }
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{binary, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "1280x1024x24", "-nolisten", "tcp"},
      std::map<std::string, std::string>{}, std::vector<std::string>{}, fds[1]);
  // The parent must give up its own write end: while it stayed open, read() could not report end
  // of file if Xvfb died early, and the loop would run to the deadline.
  close(fds[1]);
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  const auto deadline = Clock::now() + limit;
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    // The short timeout lets the loop look at the deadline again while Xvfb is silent; an
    // interrupted poll is retried the same way.
    if (poll(&pfd, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    throw std::runtime_error("Xvfb (" + binary + ") gave no display number: " + server_->err());
  }
  // Not `":" + number.substr(...)`: g++ 12 warns falsely (-Wrestrict) on that at -O3.
  display_.push_back(':');
  // Xvfb's "99\n" becomes ":99", the form DISPLAY takes.
  display_.append(number, 0, number.find('\n'));
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnel-gui-test-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern + ": " + std::strerror(errno));
  }
  // mkdtemp replaced the X's in place, so the pattern now holds the real folder name.
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing a filesystem_error out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// runtime_ is declared before server_, so on destruction the server object goes first and its
// folder is removed afterwards.
HeadlessWeston::HeadlessWeston(const std::string& binary, Clock::duration limit) {
  // Wayland clients refuse a runtime folder that others may read.
  if (chmod(runtime_.path().c_str(), 0700) != 0) {
    throw std::runtime_error("chmod failed for " + runtime_.path() + ": " + std::strerror(errno));
  }
  // The kiosk shell starts no helper programs of its own; the window fills the output.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{binary, "--backend=headless-backend.so", "--shell=kiosk-shell.so",
                               "--socket=" + socket_, "--idle-time=0", "--no-config",
                               "--width=1280", "--height=1024"},
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime_.path()}},
      std::vector<std::string>{"WAYLAND_DISPLAY", "DISPLAY"});
  const std::string path = runtime_.path() + "/" + socket_;
  const auto deadline = Clock::now() + limit;
  struct stat info {};
  while (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
    if (Clock::now() >= deadline) {
      server_->wait_for_exit(Clock::now());
      throw std::runtime_error("Weston (" + binary + ") made no socket " + path + ": " +
                               tail(server_->err(), 2000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool write_fifo(const std::string& path, const std::string& text, Clock::time_point deadline) {
  int fd = -1;
  while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    // ENXIO is how a non-blocking open for writing says that the FIFO has no reader yet. Any other
    // error, such as a missing path, fails at once without waiting for the deadline.
    if (errno != ENXIO || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fcntl(fd, F_SETFL, 0);  // blocking from here: the reader is there
  std::size_t done = 0;
  // One write may take only part of the text, so the rest is offered again from `done`.
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  close(fd);
  return done == text.size();
}

std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::map<std::string, std::string> program_env(const std::string& lsan_suppressions) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The caller's own options stay in front: "a=1" becomes "a=1:fast_unwind_on_malloc=0".
  std::string asan_options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  return {
      {"NO_COLOR", "1"},
      {"ASAN_OPTIONS", asan_options + "fast_unwind_on_malloc=0"},
      {"LSAN_OPTIONS", "suppressions=" + lsan_suppressions + ":print_suppressions=0"},
  };
}

std::string tail(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The mark comes on top of the limit: 2500 characters with a limit of 2000 give 2003.
  std::string cut = "...";
  cut += text.substr(text.size() - limit);
  return cut;
}

namespace {

// The parent's pid from /proc/<pid>/stat; the command name before it may hold anything, so
// the fields are read after its closing parenthesis.
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The last parenthesis, since the name may contain one itself: in "7 (a) b) S 1" the first would
  // leave "b) S 1" to be read as the state and parent.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  char state = 0;
  long parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return static_cast<pid_t>(parent);
}

bool runs_web_process(pid_t pid) {
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  // Arguments are separated by NUL bytes, so the whole file is read and searched as one text. A
  // process that has gone gives an empty text, hence false.
  std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  return text.find("WebKitWebProcess") != std::string::npos;
}

}  // namespace

std::string diagnostics(const ChildProcess& app) {
  return "\n--- stdout ---\n" + tail(app.out()) + "\n--- stderr ---\n" + tail(app.err());
}

std::optional<pid_t> web_process_of(pid_t parent) {
  // A descendant rather than a child: a sandbox launcher may stand in between.
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    // A process that ended since the folder was listed has no parent to read and is left out.
    if (const auto up = parent_of(pid)) parents[pid] = *up;
  }
  for (const auto& [pid, up] : parents) {
    pid_t ancestor = up;
    // Climbs from each process towards `parent`, which may be one to four levels above it.
    // Reaching pid 1 or 0 ends the climb, as does an ancestor missing from the map. The map is
    // ordered, so the lowest matching pid is returned.
    for (int hops = 0; hops < 4 && ancestor > 1; ++hops) {
      if (ancestor == parent) {
        if (runs_web_process(pid)) return pid;
        break;
      }
      const auto next = parents.find(ancestor);
      if (next == parents.end()) break;
      ancestor = next->second;
    }
  }
  return std::nullopt;
}

std::optional<long> resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // In "VmRSS:   1234 kB" stol skips the blanks after the colon and stops before the unit,
    // giving 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> png_size(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // Just enough for the size: 8 bytes of signature, 4 of chunk length, 4 of chunk type, then width
  // at 16 and height at 20. A shorter file fails the read below.
  unsigned char head[24] = {};
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(head, kSignature, sizeof kSignature) != 0 ||
      std::memcmp(head + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  // Bytes 00 00 05 00 give 5 * 256 = 1280. Widening to unsigned first keeps the shift by 24 from
  // overflowing a signed int.
  const auto big_endian = [&](int at) {
    return static_cast<int>(
        (static_cast<unsigned>(head[at]) << 24) | (static_cast<unsigned>(head[at + 1]) << 16) |
        (static_cast<unsigned>(head[at + 2]) << 8) | static_cast<unsigned>(head[at + 3]));
  };
  return std::make_pair(big_endian(16), big_endian(20));
}

}  // namespace varnel_gui::testing
