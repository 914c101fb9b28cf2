#pragma once
// A TWS stand-in for the few server behaviours varnel-sim has no switch for (a version outside
// the client's range, unusual contract-details answers, connection-wide 1101). It serves one
// connection on 127.0.0.1 in its own thread and answers each request with what the script says.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <varnel/ibkr_wire/wire.hpp>

namespace varnel::ibkr::test {

class ScriptedTws {
 public:
  // Appends the frames that answer `request` to `out` (encoded at `version`).
  using Script =
      std::function<void(const wire::ClientMessage& request, int version, std::string& out)>;

  // Replies to the opening with `server_version`; when that is in 176..200 it waits for
  // START_API, sends NEXT_VALID_ID and then runs `script` for every request.
  ScriptedTws(int server_version, Script script);
  ~ScriptedTws();
  ScriptedTws(const ScriptedTws&) = delete;
  ScriptedTws& operator=(const ScriptedTws&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve();

  int server_version_;
  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket socket_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace varnel::ibkr::test
