#pragma once
// What the replay needs to know before it serves anything, found in one pass over the recording:
// that every line of it reads (so a bad file is refused before the port opens), its symbol and
// company, and where --from starts with the book as it stood there. A recording whose end is cut
// is served up to its last whole line, with a warning naming the file and the cut line.

#include <cstdint>
#include <optional>
#include <string>

#include "replay/replay_options.hpp"
#include "varnel/book/ordelle.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel::sim {

struct ReplayPlan {
  std::string path;
  std::string symbol;
  std::optional<recording::Company> company;  // the first company line, if any
  std::int64_t records = 0;                   // records the replay serves (from `start` on)
  std::int64_t start = 0;                     // records passed over before the first served
  std::int64_t first_us = 0;                  // received_us of the first served record
  std::int64_t last_us = 0;
  book::Ordelle start_book{""};  // the book before the first served record (empty without --from)
};

// Reads the whole recording once; warns (spdlog) when its end is cut. Throws recording::FileError
// for a bad file, and std::runtime_error when --from names a time after the last record (or the
// recording holds no record).
ReplayPlan plan_replay(const ReplayOptions& options);

// Unix seconds of a trade's "hh:mm:ss" (UTC) received at `received_us`: the time of day nearest to
// the moment it was received, so a trade just before midnight keeps its own day.
std::int64_t trade_unix_seconds(const std::string& time_of_day, std::int64_t received_us);

// The Unix time in µs where --from starts: that time of day on the first record's day, or on the
// next day when it is earlier than the first record's second.
std::int64_t from_unix_us(std::int64_t first_us, int seconds_of_day);

}  // namespace varnel::sim
