#include "varnel/recording/sink.hpp"

#include "file_output.hpp"
#include "gzip_sink.hpp"

namespace varnel::recording {
namespace {

// Lines go straight to write(2): the callers hand over whole blocks already, so a write that
// fails is cut off again and the file ends at the last whole block.
class PlainSink final : public Sink {
 public:
  explicit PlainSink(const std::string& path) : out_(path, true) {}
  ~PlainSink() override { out_.close(); }

  bool write(std::string_view lines) override { return !closed_ && out_.write(lines); }
  bool flush() override { return out_.ok(); }
  bool close() override {
    // Set before closing, so that write returns false from then on even when the close fails.
    closed_ = true;
    return out_.close();
  }
  const std::optional<std::string>& failure() const override { return out_.failure(); }
  const std::string& path() const override { return out_.path(); }

 private:
  FileOutput out_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Sink> Sink::open(const std::string& path) {
  // Case counts: "a.GZ" is written plain.
  if (path.ends_with(".gz")) return open_gzip_sink(path);
  return std::make_unique<PlainSink>(path);
}

}  // namespace varnel::recording
