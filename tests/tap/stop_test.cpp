// A varnel-tap stopped by SIGINT or SIGTERM ends with status 0, and its last line, bare or in a
// recording, is the session's health: stopped on request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "sim_process.hpp"
#include "tap_run.hpp"
#include "temp_dir.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel::test_support {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The health lines of a run's output, in order ("state: reason").
std::vector<std::string> health_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    const auto j = json::parse(l);
    if (j["kind"] == "health") {
      out.push_back(j["state"].get<std::string>() + ": " + j["reason"].get<std::string>());
    }
  }
  return out;
}

// A port on 127.0.0.1 that takes connections (the kernel's backlog does) and never answers: the
// handshake waits for ever.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size)) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TapStop, ASignalEndsTheRunWithAStoppedLineAndStatusZero) {
  TempDir dir;
  SimProcess sim({"--depth-rate", "300", "--trade-rate", "100"});
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const bool recording : {false, true}) {
      SCOPED_TRACE(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                   (recording ? ", --record -" : ", bare"));
      // The deadlines in the forms a user may write them (and the symbol as typed) are taken.
      std::vector<std::string> argv{VARNEL_TAP_PATH,
                                    " abat ",
                                    "--port",
                                    std::to_string(sim.port()),
                                    "--connect-timeout=0.5",
                                    "--handshake-timeout",
                                    "1e1",
                                    "--details-timeout=3"};
      if (recording) argv.insert(argv.end(), {"--record", "-"});
      ChildProcess tap(argv);
      ASSERT_TRUE(wait_for_log(tap, "Trade tick subscription active", Clock::now() + 20s))
          << tap.err();
      std::this_thread::sleep_for(300ms);
      tap.signal(signal);
      ASSERT_EQ(exit_status(tap), 0) << tap.err();

      auto lines = lines_of(tap.out());
      ASSERT_GE(lines.size(), 4u) << tap.out();
      EXPECT_EQ(tap.out().back(), '\n');
      if (recording) {
        EXPECT_EQ(json::parse(lines[0])["kind"], "header");
        EXPECT_EQ(json::parse(lines[0])["symbol"], "ABAT");
        lines.erase(lines.begin());
      }
      const auto last = json::parse(lines.back());
      EXPECT_EQ(last["kind"], "health");
      EXPECT_EQ(last["state"], "stopped");
      EXPECT_EQ(last["reason"], "stopped on request");
      EXPECT_EQ(last["depth"], "stopped");
      EXPECT_EQ(last["trades"], "stopped");
      const auto health = health_lines(lines);
      ASSERT_FALSE(health.empty());
      EXPECT_EQ(health.front(), "connecting: ");
      EXPECT_THAT(health, ::testing::Contains("live: "));
      EXPECT_EQ(std::count(health.begin(), health.end(), "stopped: stopped on request"), 1);
      EXPECT_EQ(health.back(), "stopped: stopped on request");

      if (recording) {
        // A recording as the reader takes it, ending at the stop.
        const std::string path = dir.file("stopped.jsonl");
        std::ofstream(path, std::ios::binary) << tap.out();
        recording::Reader reader(path);
        std::optional<recording::Record> final;
        while (auto record = reader.next()) final = std::move(record);
        ASSERT_TRUE(final);
        const auto* change = std::get_if<recording::HealthChange>(&final->entry);
        ASSERT_NE(change, nullptr);
        EXPECT_EQ(change->state, feed::HealthState::Stopped);
        EXPECT_EQ(change->reason, "stopped on request");
        EXPECT_EQ(change->depth, feed::HealthState::Stopped);
        EXPECT_EQ(change->trades, feed::HealthState::Stopped);
      }
    }
  }
}

// Stopped while the first connection is still being made: a stop, not a failed connection.
TEST(TapStop, AStopBeforeTheSessionIsLiveIsNoFailure) {
  SilentListener silent;
  ChildProcess tap({VARNEL_TAP_PATH, "ABAT", "--port", std::to_string(silent.port())});
  ASSERT_TRUE(tap.wait_for_line(R"("state":"connecting")", Clock::now() + 20s)) << tap.err();
  tap.signal(SIGTERM);
  ASSERT_EQ(exit_status(tap), 0) << tap.err();
  EXPECT_EQ(health_lines(lines_of(tap.out())),
            (std::vector<std::string>{"connecting: ", "stopped: stopped on request"}));
  EXPECT_THAT(tap.err(), ::testing::Not(::testing::HasSubstr("IBKR connect failed")));

  // Unasked, a session that ends by itself says why, once, and the run fails.
  ChildProcess refused({VARNEL_TAP_PATH, "ABAT", "--port", std::to_string(unused_port())});
  ASSERT_EQ(exit_status(refused), 1) << refused.err();
  const auto health = health_lines(lines_of(refused.out()));
  ASSERT_EQ(health.size(), 2u) << refused.out();
  EXPECT_EQ(health[0], "connecting: ");
  EXPECT_THAT(health[1], ::testing::StartsWith("stopped: Could not connect to TWS"));
}

}  // namespace
}  // namespace varnel::test_support
