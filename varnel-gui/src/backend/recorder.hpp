#pragma once
// The run's recording (--record): every record the feed pumps take, in the order taken, as the
// lines of a recording, written a block at a time and flushed when the pump has caught up (at
// most once per kFlushPeriod: a flood that the pump keeps catching up with is not a write per
// batch) and at the pump's beat, so no line waits longer than about one period.
// One recording per run: its header names the first connection's symbol and it goes on across
// reconnections and symbol changes; each connection's company line names that connection's
// symbol. A failure (a path that cannot be opened, a full disk) is said once: an error in the
// log and the "recording-failed" event. Recording stops there; the market is shown as before.
//
// Lives on the supervisor's strand, which its feed pumps share: every member is called there.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell_port.hpp"
#include "varnel/feed/session.hpp"
#include "varnel/recording/sink.hpp"

namespace varnel_gui {

class Recorder {
 public:
  // Lines wait until this many bytes are ready, or the pump has caught up.
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  static constexpr std::chrono::milliseconds kFlushPeriod{100};

  // Opens `path` ("-": standard output), truncating it. Never throws: a path that cannot be
  // opened is the recording's failure, said at once. `source` goes into the header.
  Recorder(const std::string& path, std::string source, std::shared_ptr<ShellPort> port);
  ~Recorder();  // closes
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Appends the record's line (the header before the first one, naming `symbol`); writes the
  // waiting lines once they fill a block. `symbol` is that connection's; `received_us` Unix
  // microseconds.
  void add(const varnel::feed::SessionRecord& record, const std::string& symbol,
           std::int64_t received_us);
  // Writes what waits and pushes it to the file (nothing when nothing waits).
  void flush();
  // The pump has caught up: flush() unless the last one was less than kFlushPeriod ago.
  void caught_up();
  // Flushes and closes the file; later records are dropped. Idempotent.
  void close();

  // "Recording failed: cannot write PATH: REASON" (or "... cannot record to PATH: REASON") once
  // the recording has stopped.
  const std::optional<std::string>& failure() const noexcept { return failure_; }

 private:
  void write_block();
  // Said once: the log, the page; the lines are dropped from here on.
  void fail(const std::string& why);

  std::unique_ptr<varnel::recording::Sink> sink_;
  const std::string source_;
  const std::shared_ptr<ShellPort> port_;
  std::string lines_;
  std::optional<std::string> failure_;
  std::chrono::steady_clock::time_point last_flush_{};
  bool unflushed_ = false;  // lines appended since the last flush
  bool header_written_ = false;
  bool closed_ = false;
};

}  // namespace varnel_gui
