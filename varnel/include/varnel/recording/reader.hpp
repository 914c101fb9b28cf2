#pragma once
// Reads a recording line by line, from a plain or ".gz" file, without ever holding more than a
// block and one line of it. Checks each line as it comes: a malformed one is a FileError naming
// the file, the line and the reason. Unknown keys and unknown kinds are passed over, so a reader
// of version 1 reads what any later 1.x writer writes.
//
// A recording whose end is cut (a full disk, a crash, a kill: its last line without an end of
// line, or a gzip stream without its end) is read up to its last whole line; cut() then says so,
// for the caller to warn. A whole line that is malformed is refused wherever it is.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "varnel/book/depth_update.hpp"
#include "varnel/records/session_record.hpp"

namespace varnel::recording {

// A line longer than this is refused rather than buffered.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// what(): "PATH:LINE: REASON" (or "PATH: REASON" when no line is concerned, e.g. the file cannot
// be opened).
class FileError : public std::runtime_error {
 public:
  FileError(std::string path, std::int64_t line, std::string reason);
  const std::string& path() const noexcept { return path_; }
  std::int64_t line() const noexcept { return line_; }  // 1-based; 0 when none
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string path_;
  std::int64_t line_;
  std::string reason_;
};

struct Header {
  int version = 0;  // major version; only kFormatVersion is read
  std::string symbol;
  std::string started_utc;
  std::string source;
};

struct Company {
  std::string symbol;
  feed::CompanyInfo info;
  bool operator==(const Company&) const = default;
};

struct HealthChange {
  feed::HealthState state = feed::HealthState::Connecting;
  std::string reason;
  // Each stream's state; none in a recording made before they were written.
  std::optional<feed::HealthState> depth;
  std::optional<feed::HealthState> trades;
  bool operator==(const HealthChange&) const = default;
};

struct StreamEnded {
  feed::StreamEnd::Stream stream = feed::StreamEnd::Stream::Depth;
  std::string reason;  // TWS's words; empty in a recording made before they were written
  bool operator==(const StreamEnded&) const = default;
};

using Entry = std::variant<book::DepthUpdate, feed::DepthReset, feed::TradeUpdate, Company,
                           HealthChange, StreamEnded>;

struct Record {
  std::int64_t received_us = 0;
  Entry entry;
};

class Reader {
 public:
  // Opens `path` (".gz" or plain, told by its content) and reads the header line. Throws
  // FileError when the file cannot be opened, is empty, or does not start with a whole header of
  // this format and major version.
  explicit Reader(const std::string& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Header& header() const noexcept;
  // The next record; nothing at the end of the file or at its cut. Throws FileError on a
  // malformed line (invalid JSON or UTF-8, a missing or mistyped key of a known kind, a line over
  // kMaxLineBytes) and on a damaged gzip stream.
  std::optional<Record> next();
  // Once next() has returned nothing: the cut that ended the file before its end, as the error
  // it would be ("PATH:LINE: truncated: the last line has no end of line", or "...: truncated
  // gzip stream: unexpected end of file"), LINE the line it cut, one past the last whole one.
  // Nothing when the file ended whole.
  const std::optional<FileError>& cut() const noexcept;
  // The line number of the record last returned (1 is the header).
  std::int64_t line() const noexcept;
  const std::string& path() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::recording
