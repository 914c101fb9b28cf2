/*
 * Starts a program with fork and execve and collects its output through two non-inheritable pipes.
 * The constructor prepares everything the child needs before the fork and leaves the parent
 * holding the two read ends. From then on output moves only while a caller sits in wait_for_line
 * or wait_for_exit: both loop over pump, which polls the open pipes and appends to out_ and err_.
 * A descriptor set to -1 marks a closed pipe, and exited_ records that the pid has been reaped and
 * must not be signalled again.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace varnel::test_support {
namespace {

// A name in both set_env and unset_env ends up set, because the new values are appended after the
// inherited entries have been filtered. Dropping the inherited entry first keeps a name from
// appearing twice.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& set_env,
                                           const std::vector<std::string>& unset_env) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    bool dropped = set_env.count(name) > 0;
    for (const auto& unset : unset_env) dropped = dropped || unset == name;
    if (!dropped) env.push_back(text);
  }
  for (const auto& [name, value] : set_env) env.push_back(name + "=" + value);
  return env;
}

// The result points into the strings of `texts`, so that vector must outlive it and stay
// unchanged. execve needs the closing null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& set_env,
                           const std::vector<std::string>& unset_env, int keep_fd,
                           const std::string& stderr_file) {
  int err_file = -1;
  if (!stderr_file.empty()) {
    err_file = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err_file < 0) {
      throw std::runtime_error("cannot open " + stderr_file + ": " + std::strerror(errno));
    }
  }
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  }
  if (err_file >= 0) {
    // The file takes the pipe's place in the child; our end then reads end-of-file at once.
    dup3(err_file, err_pipe[1], O_CLOEXEC);
    close(err_file);
  }
  // Copied and laid out before the fork, since the child may not allocate memory afterwards.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(set_env, unset_env);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(env);
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl took effect, no death signal would ever come; a changed
    // parent pid reveals that case.
    if (getppid() != parent) _exit(127);
    // dup2 copies do not inherit close-on-exec, so just descriptors 1 and 2 survive execve while
    // the pipe originals close.
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    // execve does not search PATH, so argv[0] must be a path. A failure here reaches the parent as
    // exit status 127, not as an exception.
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  // While the parent held a write end, read would never report end-of-file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::signal(int signal) const {
  if (!exited_ && pid_ > 0) kill(pid_, signal);
}

bool ChildProcess::pump(Clock::time_point deadline) {
  pollfd fds[2];
  nfds_t count = 0;
  int* owners[2];
  std::string* sinks[2];
  if (out_fd_ >= 0) {
    fds[count] = {out_fd_, POLLIN, 0};
    owners[count] = &out_fd_;
    sinks[count++] = &out_;
  }
  if (err_fd_ >= 0) {
    fds[count] = {err_fd_, POLLIN, 0};
    owners[count] = &err_fd_;
    sinks[count++] = &err_;
  }
  if (count == 0) return false;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return true;
  const int ready = poll(fds, count, static_cast<int>(left));
  if (ready <= 0) return true;
  for (nfds_t i = 0; i < count; ++i) {
    // POLLHUP counts as readable: the last output and then the end-of-file are still fetched by
    // read.
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::wait_for_line(const std::string& needle,
                                                       Clock::time_point deadline) {
  while (true) {
    std::size_t end;
    // Buffered lines are searched before the deadline is checked. With "4001\nab" and an empty
    // needle, "4001" is returned, scanned_ becomes 5, and "ab" waits for its line end.
    while ((end = out_.find('\n', scanned_)) != std::string::npos) {
      std::string line = out_.substr(scanned_, end - scanned_);
      scanned_ = end + 1;
      if (line.find(needle) != std::string::npos) return line;
    }
    if (Clock::now() >= deadline || !pump(deadline)) return std::nullopt;
  }
}

std::optional<int> ChildProcess::wait_for_exit(Clock::time_point deadline) {
  std::optional<int> status;
  while (!status) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      exited_ = true;
      status = raw;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Pumping keeps the child from blocking on a full pipe; the 50 ms cap brings the loop back to
    // waitpid even when no output arrives.
    pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
  }
  // The page's helper processes share the pipes and end a moment later; take what is left
  // without waiting for them.
  const auto drain_until = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < drain_until && pump(drain_until)) {
  }
  return status;
}

}  // namespace varnel::test_support
