#include "sim_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnel::test_support {
namespace {

std::filesystem::path make_temp_dir() {
  static std::atomic<int> counter{0};
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("varnel-sim-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args) : dir_(make_temp_dir()) {
  // A test that restarts "TWS" on the same port gives the port itself.
  const bool own_port = std::find(args.begin(), args.end(), "--port") != args.end();
  std::vector<std::string> argv{VARNEL_SIM_PATH, "--dump-book", (dir_ / "dump.json").string()};
  if (!own_port) argv.insert(argv.end(), {"--port", "0"});
  // The simulator ignores a tick-by-tick request for a symbol within 15 s of the last one, as
  // TWS does; tests reconnect and ask again at once, so pacing is off unless a test asks for it.
  const bool paced = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--tape-pacing" || a.rfind("--tape-pacing=", 0) == 0;
  });
  if (!paced) argv.insert(argv.end(), {"--tape-pacing", "0"});
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    // The log goes to a file: a flood writes more than a pipe holds while nobody reads it.
    child_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{},
                                            std::vector<std::string>{}, -1,
                                            (dir_ / "stderr.log").string());
    // The first line of its standard output is the port it listens on.
    const auto line = child_->wait_for_line("", Clock::now() + std::chrono::seconds(10));
    if (!line) {
      throw std::runtime_error("varnel-sim did not print its port; its log: " + log());
    }
    port_ = static_cast<std::uint16_t>(std::stoi(*line));
  } catch (...) {
    child_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw;
  }
}

SimProcess::~SimProcess() {
  // SIGTERM lets it write its dump and close its sockets; the child's end kills it otherwise.
  child_->signal(SIGTERM);
  child_->wait_for_exit(Clock::now() + std::chrono::seconds(1));
  child_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

nlohmann::json SimProcess::dump() const {
  std::ifstream in(dir_ / "dump.json");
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
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

SilentListener::SilentListener() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("SilentListener: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // A backlog of 0 holds one connection; the rest of these wait behind it, as will the next.
  for (int i = 0; i < 3; ++i) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (filler < 0) throw std::runtime_error("SilentListener: no socket");
    fillers_.push_back(filler);
    (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

SilentListener::~SilentListener() {
  for (const int filler : fillers_) ::close(filler);
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace varnel::test_support
