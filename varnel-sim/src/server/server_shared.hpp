#pragma once
// What the connections of one simulator share: options, client ids, the book dump, the listener
// and the run-wide fault counters. Internal to the server.
//
// Single-threaded: everything runs on the io_context's one thread, except the atomic counters,
// which any thread may read.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/book_dump.hpp"
#include "server/client_ids.hpp"
#include "server/options.hpp"

namespace varnel::sim {

class Session;
class Replay;

struct ServerShared : std::enable_shared_from_this<ServerShared> {
  // The dump is written at most this often for stream ends and contract answers.
  static constexpr auto kDumpInterval = std::chrono::milliseconds(100);

  // With --replay, reads the whole recording first: throws recording::FileError for a bad one.
  ServerShared(boost::asio::io_context& io, SimOptions o);
  ~ServerShared();

  // A change worth a dump (a stream end, a contract answer): written at once when the last
  // write is older than kDumpInterval, otherwise once at the end of that interval.
  void dump_soon();
  // Writes the dump now (a disconnect, the exit); a coalesced write still due is dropped.
  void dump_now();
  // Records a connection's queued output for peak_queued.
  void note_queued(std::size_t bytes);

  SimOptions options;
  std::vector<std::string> venues;  // the market makers of smart-depth rows
  ClientIds ids;
  BookDump dump;
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;  // the bound port; set by Server::start, reused by a restart
  int accepted = 0;
  bool stopping = false;
  std::vector<std::weak_ptr<Session>> sessions;
  std::unique_ptr<Replay> replay;  // with --replay: the recording's timeline

  std::int64_t depth_streams = 0;  // depth streams started in the run (--end-depth-count)
  std::int64_t depth_rows = 0;     // depth rows sent in the run (--restart-after)
  bool restarted = false;
  boost::asio::steady_timer restart_timer;
  // When each symbol's last tick-by-tick request was served (--tape-pacing), over all
  // connections (a restart keeps it).
  std::map<std::string, std::chrono::steady_clock::time_point> tape_served;

  std::atomic<std::size_t> peak_queued{0};  // most bytes one connection had queued at once
  std::atomic<std::int64_t> dump_writes{0};

 private:
  boost::asio::steady_timer dump_timer_;
  bool dump_due_ = false;
  std::chrono::steady_clock::time_point last_dump_{};
};

// The simulated restart (--restart-after), implemented by the server: closes every connection
// and the listener at once, and listens again on the same port after --restart-down.
void restart_server(const std::shared_ptr<ServerShared>& shared);

}  // namespace varnel::sim
