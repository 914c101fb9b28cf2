#include "replay/replay_plan.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "varnel/records/depth_record.hpp"

namespace varnel::sim {
namespace {

constexpr std::int64_t kUsPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Rebuilds the book from depth records as a client would.
void rebuild(book::Ordelle& book, const recording::Entry& entry) {
  if (const auto* u = std::get_if<book::DepthUpdate>(&entry)) {
    book.apply_update(*u);
  } else if (std::holds_alternative<feed::DepthReset>(entry)) {
    book.clear();
  }
}

// Seconds since midnight of an exact "hh:mm:ss"; nothing for any other text (the recording's
// trade time is any string a file holds).
std::optional<int> seconds_of_day(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto two = [&](std::size_t at) {
    const char a = text[at], b = text[at + 1];
    return a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0') : -1;
  };
  const int h = two(0), m = two(3), s = two(6);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

}  // namespace

std::int64_t trade_unix_seconds(const std::string& time_of_day, std::int64_t received_us) {
  const std::int64_t received_s = floor_div(received_us, kUsPerSecond);
  const auto of_day = seconds_of_day(time_of_day);
  if (!of_day) return received_s;
  const std::int64_t day = floor_div(received_s, kSecondsPerDay) * kSecondsPerDay;
  std::int64_t t = day + *of_day;
  if (t > received_s + kSecondsPerDay / 2) t -= kSecondsPerDay;
  if (t < received_s - kSecondsPerDay / 2) t += kSecondsPerDay;
  return t;
}

std::int64_t from_unix_us(std::int64_t first_us, int seconds_of_day) {
  const std::int64_t first_s = floor_div(first_us, kUsPerSecond);
  const std::int64_t day = floor_div(first_s, kSecondsPerDay) * kSecondsPerDay;
  std::int64_t from_s = day + seconds_of_day;
  // A time of day earlier than the recording's first second is on its next day (a recording that
  // ran past midnight).
  if (from_s < first_s) from_s += kSecondsPerDay;
  // Saturates for a first record at the very end of the int64 range of microseconds.
  constexpr std::int64_t kLastSecond = std::numeric_limits<std::int64_t>::max() / kUsPerSecond;
  return from_s > kLastSecond ? std::numeric_limits<std::int64_t>::max() : from_s * kUsPerSecond;
}

ReplayPlan plan_replay(const ReplayOptions& options) {
  // The file is read here and again while it is served: a pipe or a FIFO would be empty the
  // second time, and its opening would wait for a writer that never comes. A path that does not
  // exist is left to the reader, which says so.
  std::error_code ec;
  const auto status = std::filesystem::status(options.path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw recording::FileError(options.path, 0,
                               "not a regular file: a replay reads its recording twice");
  }
  ReplayPlan plan;
  plan.path = options.path;
  recording::Reader reader(options.path);
  plan.symbol = reader.header().symbol;
  plan.start_book = book::Ordelle(plan.symbol);
  std::optional<std::int64_t> from_us;
  std::int64_t seen = 0, first_seen_us = 0, last_seen_us = 0;
  while (auto record = reader.next()) {
    if (seen == 0) {
      first_seen_us = record->received_us;
      if (options.from_seconds) from_us = from_unix_us(first_seen_us, *options.from_seconds);
    }
    ++seen;
    last_seen_us = record->received_us;
    if (!plan.company) {
      if (const auto* company = std::get_if<recording::Company>(&record->entry)) {
        plan.company = *company;
      }
    }
    if (from_us && plan.records == 0 && record->received_us < *from_us) {
      rebuild(plan.start_book, record->entry);
      ++plan.start;
      continue;
    }
    if (plan.records == 0) plan.first_us = record->received_us;
    plan.last_us = record->received_us;
    ++plan.records;
  }
  if (const auto& cut = reader.cut()) {
    // A recording that ended without closing (a full disk, a crash, a kill): served as far as it
    // is whole, said once here.
    spdlog::warn("{}; replaying it up to line {}, its last whole line", cut->what(),
                 cut->line() - 1);
  }
  if (seen == 0)
    throw std::runtime_error(fmt::format("{}: the recording holds no record", plan.path));
  if (plan.records == 0) {
    const int s = *options.from_seconds;
    // A time of day just before the first record on its own day (taken as the next day's, which
    // the recording does not reach): the first record is the one at or after it.
    const std::int64_t first_day =
        floor_div(floor_div(first_seen_us, kUsPerSecond), kSecondsPerDay);
    const bool next_day = floor_div(*from_us / kUsPerSecond, kSecondsPerDay) > first_day;
    if (next_day) {
      plan.start = 0;
      plan.start_book = book::Ordelle(plan.symbol);
      plan.records = seen;
      plan.first_us = first_seen_us;
      plan.last_us = last_seen_us;
      return plan;
    }
    throw std::runtime_error(fmt::format("{}: no record at or after {:02}:{:02}:{:02} UTC (--from)",
                                         plan.path, s / 3600, s / 60 % 60, s % 60));
  }
  return plan;
}

}  // namespace varnel::sim
