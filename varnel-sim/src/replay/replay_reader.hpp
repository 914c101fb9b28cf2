#pragma once
// Reads a recording ahead of the replay, on a thread of its own: parsing the lines costs more
// than sending their records, so a replay as fast as the clients take it would otherwise be
// bound by the parse. The records come in batches through a channel of two, in file order; the
// reading stays at most that far ahead, and a batch is bounded in records and in text, so memory
// is bounded whatever the file holds.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "varnel/recording/reader.hpp"

namespace varnel::sim {

// A batch ends at this many records, or once its texts reach kBatchTextBytes: a line may hold up
// to a MiB of text, and a batch of such lines must not take a GiB.
inline constexpr std::size_t kBatchRecords = 1024;
inline constexpr std::size_t kBatchTextBytes = 4 * 1024 * 1024;

// The bytes of text a record holds (names, times, reasons).
std::size_t text_bytes(const recording::Record& record) noexcept;

struct RecordBatch {
  std::vector<recording::Record> records;
  bool end = false;   // the last batch of the file (possibly empty)
  std::string error;  // the file could not be read further (FileError's text); `end` is set
};

class ReplayReader {
 public:
  // Starts reading `path` after its first `skip` records; batches are taken on `consumer`.
  ReplayReader(const boost::asio::any_io_executor& consumer, std::string path, std::int64_t skip);
  // Stops the reading and waits for its thread (at most the batch being read).
  ~ReplayReader();
  ReplayReader(const ReplayReader&) = delete;
  ReplayReader& operator=(const ReplayReader&) = delete;

  // The next batch in file order. After cancel(), or once the reading has ended: a batch with
  // `end` set.
  boost::asio::awaitable<RecordBatch> next();
  // Ends a next() that waits, and every later one, at once.
  void cancel();

 private:
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, RecordBatch)>;
  static boost::asio::awaitable<void> read(Channel& channel, std::string path, std::int64_t skip);

  Channel channel_;
  boost::asio::thread_pool thread_{1};
};

}  // namespace varnel::sim
