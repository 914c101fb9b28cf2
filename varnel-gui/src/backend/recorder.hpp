#pragma once
// The run's recording (--record): every record the feed pumps take, in the order taken, as the
// lines of a recording, handed a block at a time to a writer on a thread of its own and flushed
// when the pump has caught up (at most once per kFlushPeriod: a flood that the pump keeps
// catching up with is not a write per batch) and at the pump's beat, so no line waits longer
// than about one period.
// One recording per run: its header names the first connection's symbol and it goes on across
// reconnections and symbol changes; each connection's company line names that connection's
// symbol. A failure (a path that cannot be opened, a full disk, a file that takes the lines more
// slowly than the market makes them) is said once: an error in the log and the
// "recording-failed" event. Recording stops there; the market is shown as before.
//
// Lives on the supervisor's strand, which its feed pumps share: every member is called there.
// Nothing here waits for the file, but close(), for at most kCloseLimit.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell_port.hpp"
#include "varnel/recording/block_writer.hpp"
#include "varnel/records/session_record.hpp"

namespace varnel_gui {

class Recorder {
 public:
  // Lines wait until this many bytes are ready, or the pump has caught up.
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  static constexpr std::chrono::milliseconds kFlushPeriod{100};
  // How far the file may fall behind before the recording fails. Enough for a disk that pauses
  // for seconds under a busy market (a few hundred KiB of lines a second) and for the largest
  // flood to pass; small beside the window's own memory; and small enough that a working disk
  // writes all of it (compressed or not) well within kCloseLimit.
  static constexpr std::size_t kBehindBytes = 8 * 1024 * 1024;
  // Closing waits this long at most for the file to take what it has not yet; a program that is
  // closing, or was told to end by a signal, must not hang on a stuck file.
  static constexpr std::chrono::seconds kCloseLimit{2};

  // Opens `path` ("-": standard output), truncating it; a FIFO without a reader yet is opened
  // by the writer, which waits there. Never throws: a path that cannot be opened is the
  // recording's failure, said at once. `source` goes into the header.
  Recorder(const std::string& path, std::string source, std::shared_ptr<ShellPort> port);
  ~Recorder();  // closes
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Appends the record's line (the header before the first one, naming `symbol`); hands the
  // waiting lines to the writer once they fill a block. `symbol` is that connection's;
  // `received_us` Unix microseconds.
  void add(const varnel::feed::SessionRecord& record, const std::string& symbol,
           std::int64_t received_us);
  // Hands what waits to the writer with a flush point after it (nothing when nothing waits).
  void flush();
  // The pump has caught up: flush() unless the last one was less than kFlushPeriod ago.
  void caught_up();
  // Flushes, and waits at most kCloseLimit for the writer to write everything taken and close
  // the file (a ".gz" gets its trailer); a writer still busy then is left and said to be (the
  // recording's failure, or a warning when it had failed before). Later records are dropped.
  // Idempotent.
  void close();

  // "Recording failed: cannot write PATH: REASON" (or "... cannot record to PATH: REASON") once
  // the recording has stopped.
  std::optional<std::string> failure() const;
  // Bytes taken and not yet in the file: the block being filled and what the writer has yet to
  // write. Bounded by about kBlockBytes + kBehindBytes whatever the file does.
  std::size_t waiting_bytes() const;

 private:
  void hand_over(bool flush);
  // Said once: the log, the page. Any thread (the writer's too).
  static void say(const std::shared_ptr<ShellPort>& port, const std::string& why);

  const std::string source_;
  const std::shared_ptr<ShellPort> port_;
  std::unique_ptr<varnel::recording::BlockWriter> writer_;
  std::optional<std::string> open_failure_;
  std::string path_;
  std::string lines_;
  std::chrono::steady_clock::time_point last_flush_{};
  bool unflushed_ = false;  // lines appended since the last flush
  bool header_written_ = false;
  bool stopped_ = false;  // failed or closed: lines are dropped
  bool closed_ = false;
};

}  // namespace varnel_gui
