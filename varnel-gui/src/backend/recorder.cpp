/*
 * Turns session records into text lines in one buffer and passes that buffer on to a block writer,
 * which does the file work. Lines leave the buffer either because it has filled a block, or
 * because the pump caught up or the recording closes; only the latter ask for a flush point. After
 * a failed open, a refused write or a close, one flag makes later records fall away, so callers
 * need not check for failure themselves.
 */
#include "recorder.hpp"

#include <exception>
#include <utility>

#include "log.hpp"
#include "messages.hpp"
#include "varnel/recording/lines.hpp"
#include "varnel/recording/sink.hpp"

namespace varnel_gui {

namespace {

// A block is handed over only after the line that fills it was appended, so the buffer overshoots.
// The extra quarter (256 KiB + 64 KiB = 320 KiB) takes that last line without reallocating.
constexpr std::size_t kReserve = Recorder::kBlockBytes + Recorder::kBlockBytes / 4;

std::string failed(const std::string& why) {
  return "Recording failed: " + why;
}

}  // namespace

Recorder::Recorder(const std::string& path, std::string source, std::shared_ptr<ShellPort> port)
    : source_(std::move(source)), port_(std::move(port)), path_(path) {
  std::unique_ptr<varnel::recording::Sink> sink;
  try {
    sink = varnel::recording::Sink::open(path);
  } catch (const std::exception& e) {
    open_failure_ = failed(e.what());  // "cannot record to PATH: REASON"
    stopped_ = true;
    say(port_, *open_failure_);
    return;
  }
  // The callback holds its own reference to the port and not `this`, so it depends on no member of
  // the recorder when the writer's thread calls it.
  writer_ = std::make_unique<varnel::recording::BlockWriter>(
      std::move(sink), varnel::recording::BlockWriter::Limits{kBehindBytes, kCloseLimit},
      [port = port_](const std::string& why) { say(port, failed(why)); });
  lines_.reserve(kReserve);
  gui_log()->info("Recording to {}", path == "-" ? "standard output" : path);
}

Recorder::~Recorder() {
  close();
}

void Recorder::add(const varnel::feed::SessionRecord& record, const std::string& symbol,
                   std::int64_t received_us) {
  if (stopped_) return;
  if (!header_written_) {
    varnel::recording::append_header(lines_, symbol, received_us, source_);
    header_written_ = true;
  }
  varnel::recording::append_record(lines_, record, symbol, received_us);
  unflushed_ = true;
  // `unflushed_` stays true here, so the next flush() still asks for a flush point even if no line
  // has come since.
  if (lines_.size() >= kBlockBytes) hand_over(false);
}

void Recorder::flush() {
  if (stopped_ || !unflushed_) return;
  unflushed_ = false;
  last_flush_ = std::chrono::steady_clock::now();
  hand_over(true);
}

void Recorder::caught_up() {
  if (unflushed_ && std::chrono::steady_clock::now() - last_flush_ >= kFlushPeriod) flush();
}

void Recorder::close() {
  if (closed_) return;
  // Must come before `stopped_` is set: flush() does nothing once stopped, and the last lines
  // would be lost.
  flush();
  closed_ = true;
  stopped_ = true;
  lines_ = std::string();
  if (!writer_) return;
  // Read before close(), which may itself end in a failure; afterwards an earlier failure could
  // not be told from a new one.
  const bool failed_before = writer_->failure().has_value();
  if (!writer_->close() && failed_before) {
    gui_log()->warn(
        "The failed recording {} was still being written {} s after the close; left "
        "unfinished",
        path_ == "-" ? "on standard output" : "to " + path_, kCloseLimit.count());
  }
}

void Recorder::hand_over(bool flush) {
  if (writer_->write(lines_, flush)) {
    if (lines_.capacity() < kBlockBytes) lines_.reserve(kReserve);
    return;
  }
  // Failed (and said by the writer): nothing more is taken.
  stopped_ = true;
  lines_ = std::string();
}

// The open failure was stored with its prefix; the writer's reason comes bare and gets it here.
std::optional<std::string> Recorder::failure() const {
  if (open_failure_) return open_failure_;
  if (!writer_) return std::nullopt;
  auto why = writer_->failure();
  if (why) *why = failed(*why);
  return why;
}

std::size_t Recorder::waiting_bytes() const {
  return lines_.size() + (writer_ ? writer_->behind() : 0);
}

void Recorder::say(const std::shared_ptr<ShellPort>& port, const std::string& why) {
  // Also from the writer's thread and from the destructor: nothing may escape.
  try {
    gui_log()->error("{} (recording stopped; the market is still shown)", why);
    port->emit(kRecordingFailedEvent, to_json(RecordingFailedPayload{why}));
  } catch (const std::exception&) {
  }
}

}  // namespace varnel_gui
