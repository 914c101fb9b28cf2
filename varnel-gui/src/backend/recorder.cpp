/*
 * Collects a session's records as text lines in memory and hands them to a sink in blocks. add()
 * fills the buffer, write_block() empties it into the sink, and flush() also pushes the sink. The
 * first failure is kept in failure_, which add() and flush() check before touching the sink, so
 * recording never resumes.
 */
#include "recorder.hpp"

#include <exception>
#include <utility>

#include "log.hpp"
#include "messages.hpp"
#include "varnel/recording/lines.hpp"

namespace varnel_gui {

Recorder::Recorder(const std::string& path, std::string source, std::shared_ptr<ShellPort> port)
    : source_(std::move(source)), port_(std::move(port)) {
  try {
    sink_ = varnel::recording::Sink::open(path);
  } catch (const std::exception& e) {
    fail(e.what());  // "cannot record to PATH: REASON"
    return;
  }
  // A quarter more than a block (320 KiB), because add() checks the size after appending and the
  // last line may pass the limit.
  lines_.reserve(kBlockBytes + kBlockBytes / 4);
  gui_log()->info("Recording to {}", path == "-" ? "standard output" : path);
}

Recorder::~Recorder() {
  close();
}

void Recorder::add(const varnel::feed::SessionRecord& record, const std::string& symbol,
                   std::int64_t received_us) {
  if (closed_ || failure_) return;
  if (!header_written_) {
    varnel::recording::append_header(lines_, symbol, received_us, source_);
    header_written_ = true;
  }
  varnel::recording::append_record(lines_, record, symbol, received_us);
  unflushed_ = true;
  // unflushed_ stays true here, so a later flush() still pushes the sink even if no lines are
  // left.
  if (lines_.size() >= kBlockBytes) write_block();
}

void Recorder::flush() {
  if (closed_ || failure_ || !unflushed_) return;
  unflushed_ = false;
  last_flush_ = std::chrono::steady_clock::now();
  write_block();
  // write_block() may just have failed, so failure_ is tested again.
  if (!failure_ && !sink_->flush()) fail(sink_->failure().value_or("cannot write"));
}

void Recorder::caught_up() {
  if (unflushed_ && std::chrono::steady_clock::now() - last_flush_ >= kFlushPeriod) flush();
}

void Recorder::close() {
  if (closed_) return;
  // Must come before closed_ is set, since flush() does nothing once closed.
  flush();
  closed_ = true;
  lines_ = std::string();
  if (!failure_ && sink_ && !sink_->close()) fail(sink_->failure().value_or("cannot write"));
}

void Recorder::write_block() {
  if (lines_.empty()) return;
  const bool written = sink_->write(lines_);
  lines_.clear();
  if (!written) fail(sink_->failure().value_or("cannot write"));
}

void Recorder::fail(const std::string& why) {
  if (failure_) return;
  failure_ = "Recording failed: " + why;
  lines_ = std::string();
  gui_log()->error("{} (recording stopped; the market is still shown)", *failure_);
  // Also from the destructor: nothing may escape.
  try {
    port_->emit(kRecordingFailedEvent, to_json(RecordingFailedPayload{*failure_}));
  } catch (const std::exception&) {
  }
}

}  // namespace varnel_gui
