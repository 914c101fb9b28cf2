#include "varnel/recording/block_writer.hpp"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace varnel::recording {
namespace {

std::string bytes_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string shown_path(const std::string& path) {
  return path == "-" ? "standard output" : path;
}

}  // namespace

struct BlockWriter::State {
  struct Block {
    std::string lines;
    bool flush = false;
  };

  State(std::unique_ptr<Sink> s, Limits l, OnFailure f)
      : sink(std::move(s)), where(shown_path(sink->path())), limits(l), on_failure(std::move(f)) {}

  // With `mutex` held. The first failure only; said unless the writer was left.
  void fail(std::string why) {
    if (failure) return;
    failure = std::move(why);
    if (on_failure) on_failure(*failure);
  }

  // The writer thread's alone, but for `where`, set before it starts.
  const std::unique_ptr<Sink> sink;
  const std::string where;
  const Limits limits;

  mutable std::mutex mutex;
  std::condition_variable wake;   // to the writer: a block, or the end
  std::condition_variable ended;  // to the closer
  std::deque<Block> blocks;
  std::string spare;  // a written block's storage, for the next one
  std::size_t behind = 0;
  bool closing = false;      // nothing more is taken; the writer ends once the blocks are out
  bool sink_failed = false;  // the blocks left are dropped
  bool finished = false;     // the sink is closed and the thread ends
  std::optional<std::string> failure;
  OnFailure on_failure;  // let go by close(), on its thread
};

BlockWriter::BlockWriter(std::unique_ptr<Sink> sink, Limits limits, OnFailure on_failure)
    : state_(std::make_shared<State>(std::move(sink), limits, std::move(on_failure))),
      thread_(&BlockWriter::run, state_) {}

BlockWriter::~BlockWriter() {
  close();
}

bool BlockWriter::write(std::string& lines, bool flush) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.closing) {
    lines.clear();
    return false;
  }
  if (lines.empty() && !flush) return true;
  if (s.behind + lines.size() > s.limits.max_behind) {
    s.closing = true;
    s.wake.notify_one();
    lines.clear();
    s.fail("cannot write " + s.where + ": more than " + bytes_text(s.limits.max_behind) +
           " of lines waited for the file, which takes them too slowly");
    return false;
  }
  s.behind += lines.size();
  s.blocks.push_back({std::move(lines), flush});
  lines = std::move(s.spare);
  s.spare = std::string();
  lines.clear();
  s.wake.notify_one();
  return true;
}

void BlockWriter::run(std::shared_ptr<State> state) {
  // A FIFO whose reader went away fails the write with EPIPE instead of ending the program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  State& s = *state;
  Sink& sink = *s.sink;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return !s.blocks.empty() || s.closing; });
    if (s.blocks.empty()) break;
    State::Block block = std::move(s.blocks.front());
    s.blocks.pop_front();
    const bool writing = !s.sink_failed;
    lock.unlock();
    const bool written = !writing || ((block.lines.empty() || sink.write(block.lines)) &&
                                      (!block.flush || sink.flush()));
    lock.lock();
    s.behind -= block.lines.size();
    if (!written) {
      s.sink_failed = true;
      s.closing = true;
      s.fail(sink.failure().value_or("cannot write " + s.where));
    }
    if (block.lines.capacity() > s.spare.capacity()) s.spare = std::move(block.lines);
  }
  lock.unlock();
  const bool closed = sink.close();
  lock.lock();
  if (!closed && !s.sink_failed) s.fail(sink.failure().value_or("cannot write " + s.where));
  s.finished = true;
  s.ended.notify_all();
}

bool BlockWriter::close() {
  if (closed_) return closed_in_time_;
  closed_ = true;
  State& s = *state_;
  OnFailure let_go;  // destroyed here, on the closing thread, after the lock
  {
    std::unique_lock lock(s.mutex);
    s.closing = true;
    s.wake.notify_one();
    closed_in_time_ = s.ended.wait_for(lock, s.limits.close_within, [&] { return s.finished; });
    if (!closed_in_time_) {
      const auto ms = s.limits.close_within.count();
      s.fail("cannot write " + s.where + ": " + bytes_text(s.behind) +
             " still waited for the file " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
             " after the close; left unfinished");
    }
    let_go = std::move(s.on_failure);
    s.on_failure = nullptr;
  }
  if (closed_in_time_) {
    thread_.join();
  } else {
    thread_.detach();  // blocked in the kernel; it ends when its write does, or with the process
  }
  return closed_in_time_;
}

std::optional<std::string> BlockWriter::failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

std::size_t BlockWriter::behind() const {
  std::lock_guard lock(state_->mutex);
  return state_->behind;
}

}  // namespace varnel::recording
