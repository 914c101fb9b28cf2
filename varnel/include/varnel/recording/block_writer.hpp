#pragma once
// A Sink written on a thread of its own, so that a file which takes its lines slowly (a slow
// disk, a FIFO nobody reads) never stalls the thread that makes them. Blocks of whole lines are
// handed over and written in order, each followed by a flush point when asked.
//
// The writer may fall behind by at most `max_behind` bytes (taken, not yet written). A block that
// would put it further behind fails the writing: the blocks taken before it are still written and
// the sink is closed at once (a ".gz" gets its trailer), so the file ends at a whole line; that
// block and every later one are dropped. A failure of the sink itself (a full disk) drops every
// block after it. Either failure is said once, through `on_failure`.
//
// Closing waits for the writer at most `close_within`. A writer still busy then (a write that
// does not return) is left to end on its own: the closing says so as the failure, and from then
// on nothing of it is heard.
//
// write() and close() from one thread at a time; failure() and behind() from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "varnel/recording/sink.hpp"

namespace varnel::recording {

class BlockWriter {
 public:
  // Receives the failure ("cannot write PATH: REASON") once, on the thread that found it (the
  // writer's, or the caller of write() or close()), while the writer's lock is held: it must not
  // call into the writer. Never called once close() has returned.
  using OnFailure = std::function<void(const std::string& failure)>;

  struct Limits {
    std::size_t max_behind = 0;
    std::chrono::milliseconds close_within{0};
  };

  // Starts the writer's thread, which owns `sink` from here on (not null).
  BlockWriter(std::unique_ptr<Sink> sink, Limits limits, OnFailure on_failure);
  ~BlockWriter();  // close()
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Takes `lines` (whole lines, possibly none) and leaves it empty, holding the storage of a
  // block already written when there is one, for reuse. `flush`: a flush point after them.
  // Never waits for the file. False when the writing has failed or is closed, or fails here
  // because the writer would fall more than max_behind bytes behind: the lines are dropped.
  bool write(std::string& lines, bool flush);

  // Writes what was taken, closes the sink and ends the thread, waiting at most close_within.
  // True when all that was done in time (whether or not the writing had failed); false when the
  // writer was still busy and was left. Idempotent: later calls return the first's outcome.
  bool close();

  // Why the writing stopped ("cannot write PATH: REASON"); nothing while all is well.
  std::optional<std::string> failure() const;
  // Bytes taken and not yet written.
  std::size_t behind() const;

 private:
  struct State;
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
  std::thread thread_;
  bool closed_ = false;
  bool closed_in_time_ = false;
};

}  // namespace varnel::recording
