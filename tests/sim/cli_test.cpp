// The varnel-sim executable: usage, exit status of bad command lines, the port line on
// standard output, a clean stop on SIGTERM with the dump written.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "sim_fixture.hpp"

extern char** environ;

namespace varnel::sim::test {
namespace {

using ::testing::HasSubstr;

// One run of the executable with its standard output and error captured. Ends the child it
// started (by its pid) if a test leaves it running.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    args.insert(args.begin(), VARNEL_SIM_EXE);
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, VARNEL_SIM_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + std::string(VARNEL_SIM_EXE));
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // The first line of standard output, or "" when none came within the timeout.
  std::string first_line(std::chrono::milliseconds timeout = 10s) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  // Exit status after the child ends (-1 on timeout or a signal), with both streams drained.
  int wait(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      drain();
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    drain();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  void drain() {
    for (auto [fd, text] : {std::pair{out_, &out_text_}, std::pair{err_, &err_text_}}) {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, 0) > 0) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

TEST(SimCli, HelpPrintsUsageAndExitsZero) {
  Child c({"--help"});
  EXPECT_EQ(c.wait(), 0);
  EXPECT_THAT(c.out(), HasSubstr("--port"));
  EXPECT_THAT(c.out(), HasSubstr("--taken-client-ids"));
  EXPECT_THAT(c.out(), HasSubstr("30401"));
}

TEST(SimCli, BadCommandLineExitsTwoNamingTheValue) {
  for (const auto& [args, named] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--port", "99999"}, "99999"},
           {{"--server-version", "150"}, "150"},
           {{"--refuse-depth", "311"}, "311"},
           {{"--bogus"}, "--bogus"}}) {
    Child c(args);
    EXPECT_EQ(c.wait(), 2) << named;
    EXPECT_THAT(c.err(), HasSubstr(named));
    EXPECT_TRUE(c.out().empty()) << c.out();
  }
}

TEST(SimCli, BusyPortExitsOne) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(
      io, {boost::asio::ip::address_v4::loopback(), 0});  // keeps the port busy
  const std::string port = std::to_string(holder.local_endpoint().port());
  Child c({"--port", port});
  EXPECT_EQ(c.wait(), 1);
  EXPECT_THAT(c.err(), HasSubstr("cannot listen on 127.0.0.1:" + port));
}

TEST(SimCli, PortZeroPrintsThePortAndSigtermWritesTheDump) {
  const std::string dump_path = test_options().dump_book;
  Child c({"--port", "0", "--dump-book", dump_path, "--depth-rate", "1000"});
  const std::string line = c.first_line();
  ASSERT_FALSE(line.empty()) << c.err();
  const int port = std::stoi(line);
  ASSERT_GT(port, 0);
  ASSERT_LT(port, 65536);
  {
    TestClient client(static_cast<std::uint16_t>(port));
    client.connect(4);
    wire::ReqMktDepth req;
    req.req_id = 1;
    req.contract = wire::stock_contract("ABAT");
    req.num_rows = 5;
    client.send(req);
    for (int i = 0; i < 20; ++i) {
      const Item item = client.next();
      ASSERT_EQ(item.got, Got::Message) << item.error;
    }
    c.signal(SIGTERM);
    EXPECT_TRUE(client.wait_eof());
  }
  EXPECT_EQ(c.wait(), 0) << c.err();
  std::ifstream in(dump_path);
  ASSERT_TRUE(in) << dump_path;
  const auto dump = nlohmann::json::parse(in);
  ASSERT_EQ(dump["connections"].size(), 1u);
  EXPECT_EQ(dump["connections"][0]["client_id"], 4);
  EXPECT_EQ(dump["connections"][0]["depth"][0]["symbol"], "ABAT");
  EXPECT_GE(dump["connections"][0]["depth"][0]["rows_sent"].get<int>(), 20);
}

}  // namespace
}  // namespace varnel::sim::test
