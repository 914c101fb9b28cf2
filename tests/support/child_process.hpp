#pragma once
// A program started by a test or a benchmark, with its standard output and error captured. It
// is killed by its own pid when the object goes, and dies with the test process if that dies
// first.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnel::test_support {

using Clock = std::chrono::steady_clock;

class ChildProcess {
 public:
  // Starts `argv` with the test's environment plus `set_env`, minus `unset_env`. `keep_fd`,
  // when not -1, stays open in the child under the same number. With `stderr_file`, standard
  // error goes to that file instead of being captured (for a long-running child whose log
  // nobody reads while it runs). Throws std::runtime_error.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& set_env = {},
               const std::vector<std::string>& unset_env = {}, int keep_fd = -1,
               const std::string& stderr_file = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads output until a line of standard output contains `needle`; returns that line, or
  // nullopt at the deadline or when the program has closed its output.
  std::optional<std::string> wait_for_line(const std::string& needle, Clock::time_point deadline);

  // Reads all output and waits for the exit; returns the wait status, or nullopt at the deadline.
  std::optional<int> wait_for_exit(Clock::time_point deadline);

  // Sends `signal` to the child unless it has already been waited for.
  void signal(int signal) const;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads what is available, waiting at most until `deadline`; false once both pipes are closed.
  bool pump(Clock::time_point deadline);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t scanned_ = 0;  // bytes of out_ already searched, up to a line end
  bool exited_ = false;
};

}  // namespace varnel::test_support
