#pragma once
// Reading recordings in the replay tests: whole (checked by the reader) or as far as written yet.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "varnel/book/ordelle.hpp"
#include "varnel/recording/reader.hpp"

namespace varnel::replay::test {

// Each record as its line with received_us 0, so two recordings compare record by record.
struct Canonical {
  std::vector<std::string> market;  // depth, depth-reset and trade records, in order
  std::vector<std::string> other;   // company, health and end records, in order
};
Canonical records_of(const std::filesystem::path& path);

// The book a client builds from the recording's depth records (up to received_us `until`).
book::Ordelle book_of(const std::filesystem::path& path, std::int64_t until = INT64_MAX);
bool same_book(const book::Ordelle& a, const book::Ordelle& b);

// Depth and trade lines written so far (plain or gzip, a partial last line or block ignored).
std::int64_t market_lines_so_far(const std::filesystem::path& path);

}  // namespace varnel::replay::test
