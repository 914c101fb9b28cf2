#pragma once
// varnel-sim as a child process on 127.0.0.1, for tests that talk to it over a real socket.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace varnel::test_support {

class SimProcess {
 public:
  // Starts `varnel-sim --port 0 --dump-book <temp file> --tape-pacing 0 <args...>` and reads the
  // port it prints (no `--port 0` when args give a port, no `--tape-pacing 0` when they pace).
  // Throws std::runtime_error when it does not start.
  explicit SimProcess(std::vector<std::string> args = {});
  // Stops it by its PID (SIGTERM, then SIGKILL) and removes its files.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // The simulator's book dump as it is now (empty object when not written yet).
  nlohmann::json dump() const;
  // Its log (standard error) so far.
  std::string log() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t unused_port();

// A listener on 127.0.0.1 that never accepts, its accept queue filled by connections of its own:
// the kernel drops the SYNs of every further connect, which then neither succeeds nor fails (a
// host that has gone quiet), until the connecting side gives up.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace varnel::test_support
