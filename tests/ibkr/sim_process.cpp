/*
 * Runs varnel-sim as a child process for the length of a test. The constructor returns once the
 * child has printed its port on a pipe; after that dump() and log() read the files it writes in a
 * temporary directory, which the destructor removes after ending the child.
 */
#include "sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnel::ibkr::test {
namespace {

// The process id keeps parallel test programs apart, the counter the simulators within one.
std::filesystem::path make_temp_dir() {
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   ("varnel-ibkr-test-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

// The first line the child writes on `fd`, waiting up to `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even when the child stays silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    // End of file: the child has closed its output, for example because execv failed, so there is
    // no point in waiting longer.
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("varnel-sim did not print its port; got \"" + line + "\"");
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args) : dir_(make_temp_dir()) {
  std::vector<std::string> argv_text{VARNEL_SIM_PATH, "--port", "0", "--dump-book",
                                     (dir_ / "dump.json").string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers refer to the strings in argv_text, which must not change from here on. Building
  // them before the fork leaves the child little to do but system calls.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const std::string err_path = (dir_ / "stderr.log").string();
  // O_CLOEXEC closes this descriptor at exec; the copy that dup2 makes on standard error stays
  // open.
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child: dies with the test process even when that one is killed or aborts.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], STDOUT_FILENO);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    ::close(out[0]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (err >= 0) ::close(err);
  if (pid_ < 0) {
    ::close(out[0]);
    throw std::runtime_error(std::string("cannot start ") + VARNEL_SIM_PATH);
  }
  // The destructor does not run when a constructor throws, so the child has to be killed and
  // reaped here.
  try {
    port_ = static_cast<std::uint16_t>(std::stoi(read_line(out[0], std::chrono::seconds(10))));
  } catch (...) {
    ::close(out[0]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
  ::close(out[0]);
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Up to 50 waits of 20 ms give the child about a second to obey SIGTERM before SIGKILL. A pid_
    // of -1 marks it as reaped.
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

nlohmann::json SimProcess::dump() const {
  std::ifstream in(dir_ / "dump.json");
  // A missing or half-written file gives an empty object, so callers can simply poll again.
  if (!in) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception&) {
    return nlohmann::json::object();
  }
}

std::string SimProcess::log() const {
  std::ifstream in(dir_ / "stderr.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint16_t unused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The acceptor closes on return, so nothing listens on the port unless someone else binds it.
  return acceptor.local_endpoint().port();
}

}  // namespace varnel::ibkr::test
