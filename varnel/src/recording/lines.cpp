/*
 * Builds the text of a recording, each append function adding one JSON object and its '\n' to a
 * string the caller owns, after whatever that string already holds. Keys and punctuation come from
 * raw literals, while text values go through the JSON writer's append_string, so a change to a
 * literal has to leave the whole line valid JSON. append_record picks the function by the type the
 * variant holds; the others can be called directly. No state is kept between calls, and writing
 * the string out is left to the caller.
 */
#include "varnel/recording/lines.hpp"

#include <fmt/format.h>

#include <chrono>
#include <type_traits>
#include <utility>
#include <variant>

#include "varnel/json/text_writer.hpp"

namespace varnel::recording {
namespace {

using namespace std::string_view_literals;
using json::append_integer;
using json::append_number;
using json::append_string;

// Floor division: times before 1970 still fall on the right day and second.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division drops the fraction towards zero, so one is taken off when there is a remainder
  // and the signs differ: -1 / 86400000000 gives 0, and the result is -1. An exact quotient such
  // as -10 / 5 stays -2. b must not be zero.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (Howard Hinnant's
// civil_from_days), valid over the whole int64 range of microseconds, unlike std::chrono's year.
CivilDate civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Traced for day
  // 0 (1970-01-01): days 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year 306, mp
  // 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  // The floored era keeps this within 0..146096 for negative days too, so the cast to unsigned
  // loses nothing.
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days passed so far before dividing by 365; without the corrections the last
  // days of a year would slip into the next.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months from March (0) to February (11); five months in a row from March or August have 153
  // days, which the integer formula spreads as 31, 30, 31, 30, 31.
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// These names go into the file and have to match the ones stream_end in the decoder compares with.
const char* stream_name(feed::StreamEnd::Stream stream) {
  return stream == feed::StreamEnd::Stream::Depth ? "depth" : "trades";
}

}  // namespace

// The name is put between quotes by append_depth without escaping, so it must hold no character
// JSON would escape. The decoder's depth() compares with the same three words.
std::string_view operation_name(book::Operation op) {
  switch (op) {
    case book::Operation::Insert:
      return "insert"sv;
    case book::Operation::Update:
      return "update"sv;
    case book::Operation::Delete:
      return "delete"sv;
  }
  // Reached only by a value that has no case above.
  return "update"sv;
}

// Splits the time into a floored day and the microseconds within it, so -1 becomes day -1 with
// 86399999999 left: 1969-12-31T23:59:59.999999Z. The fraction always has six digits; a year past
// 9999 takes more than four.
std::string utc_timestamp(std::int64_t unix_us) {
  constexpr std::int64_t kUsPerDay = 86'400'000'000;
  const std::int64_t days = floor_div(unix_us, kUsPerDay);
  const std::int64_t of_day = unix_us - days * kUsPerDay;  // 0 .. kUsPerDay - 1
  const CivilDate date = civil_from_days(days);
  const std::int64_t seconds = of_day / 1'000'000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", date.year, date.month, date.day,
                     seconds / 3600, seconds / 60 % 60, seconds % 60, of_day % 1'000'000);
}

// Has to be the first line of a recording and appear once: the reader refuses a file that starts
// otherwise, and a second header further down.
void append_header(std::string& out, std::string_view symbol, std::int64_t started_us,
                   std::string_view source) {
  out += R"({"kind":"header","format":)"sv;
  append_string(out, kFormatName);
  out += R"(,"version":)"sv;
  append_integer(out, kFormatVersion);
  out += R"(,"symbol":)"sv;
  append_string(out, symbol);
  out += R"(,"started_utc":)"sv;
  append_string(out, utc_timestamp(started_us));
  out += R"(,"source":)"sv;
  append_string(out, source);
  out += "}\n"sv;
}

// `symbol` goes only into a company line; the other kinds leave it out. A type without a branch of
// its own falls to append_depth, so a new alternative needs its branch before the last one.
void append_record(std::string& out, const feed::SessionRecord& record, const std::string& symbol,
                   std::int64_t received_us) {
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, feed::CompanyInfo>) {
          append_company(out, symbol, r, received_us);
        } else if constexpr (std::is_same_v<R, feed::TradeUpdate>) {
          append_trade(out, r, received_us);
        } else if constexpr (std::is_same_v<R, feed::Health>) {
          append_health(out, r, received_us);
        } else if constexpr (std::is_same_v<R, feed::StreamEnd>) {
          append_end(out, stream_name(r.stream), r.reason, received_us);
        } else if constexpr (std::is_same_v<R, feed::Venues>) {
          append_venues(out, r, received_us);
        } else {
          append_depth(out, r, received_us);  // a row or a reset
        }
      },
      record);
}

// The system clock can be set back, so a later call may give a smaller number.
std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void append_company(std::string& out, const std::string& symbol, const feed::CompanyInfo& info,
                    std::int64_t received_us) {
  out += R"({"kind":"company","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"symbol":)"sv;
  append_string(out, symbol);
  out += R"(,"long_name":)"sv;
  append_string(out, info.long_name);
  out += R"(,"industry":)"sv;
  append_string(out, info.industry);
  out += R"(,"category":)"sv;
  append_string(out, info.category);
  out += "}\n"sv;
}

void append_depth(std::string& out, const feed::DepthRecord& record, std::int64_t received_us) {
  if (const auto* u = std::get_if<book::DepthUpdate>(&record))
    return append_depth(out, *u, received_us);
  // Passes a DepthReset of its own to reach that overload; passing `record` on would call this
  // function again without end.
  append_depth(out, feed::DepthReset{}, received_us);
}

void append_depth(std::string& out, const feed::DepthReset&, std::int64_t received_us) {
  out += R"({"kind":"depth-reset","received_us":)"sv;
  append_integer(out, received_us);
  out += "}\n"sv;
}

void append_depth(std::string& out, const book::DepthUpdate& update, std::int64_t received_us) {
  const auto* u = &update;
  out += R"({"kind":"depth","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"position":)"sv;
  // The literal before the operation opens its quote and the side's literal closes it, giving
  // "operation":"insert","side":"bid".
  append_integer(out, u->position);
  out += R"(,"operation":")"sv;
  out += operation_name(u->operation);
  out +=
      u->side == book::Side::Bid ? R"(","side":"bid","price":)"sv : R"(","side":"ask","price":)"sv;
  append_number(out, u->price);
  out += R"(,"size":)"sv;
  append_integer(out, u->size);
  out += R"(,"market_maker":)"sv;
  append_string(out, u->market_maker);
  out += "}\n"sv;
}

void append_trade(std::string& out, const feed::TradeUpdate& trade, std::int64_t received_us) {
  out += R"({"kind":"trade","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"time":)"sv;
  append_string(out, trade.time);
  out += R"(,"price":)"sv;
  append_number(out, trade.price);
  out += R"(,"size":)"sv;
  append_integer(out, trade.size);
  out += R"(,"exchange":)"sv;
  append_string(out, trade.exchange);
  out += R"(,"side":)"sv;
  // The key is written even when the side is not known; the decoder reads null and a missing key
  // alike.
  if (trade.side) {
    append_string(out, book::to_string(*trade.side));
  } else {
    out += "null"sv;
  }
  out += "}\n"sv;
}

void append_health(std::string& out, const feed::Health& health, std::int64_t received_us) {
  out += R"({"kind":"health","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"state":)"sv;
  append_string(out, feed::to_string(health.state));
  out += R"(,"reason":)"sv;
  append_string(out, health.reason);
  out += R"(,"depth":)"sv;
  // Of each stream only the state is written; the line's one reason is that of the whole.
  append_string(out, feed::to_string(health.depth.state));
  out += R"(,"trades":)"sv;
  append_string(out, feed::to_string(health.trades.state));
  out += "}\n"sv;
}

void append_end(std::string& out, const char* stream, std::string_view reason,
                std::int64_t received_us) {
  out += R"({"kind":"end","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"stream":)"sv;
  append_string(out, stream);
  out += R"(,"reason":)"sv;
  append_string(out, reason);
  out += "}\n"sv;
}

// The decoder has no branch for this kind, so Reader::next passes these lines over.
void append_venues(std::string& out, const feed::Venues& venues, std::int64_t received_us) {
  out += R"({"kind":"venues","received_us":)"sv;
  append_integer(out, received_us);
  // Each literal after the first also closes the array before it, so the order here is fixed:
  // three empty lists give "depth":[],"top":[],"no_permission":[] and the last bracket comes from
  // the closing literal.
  for (const auto& [key, list] :
       {std::pair{R"(,"depth":[)"sv, &venues.depth}, std::pair{R"(],"top":[)"sv, &venues.top},
        std::pair{R"(],"no_permission":[)"sv, &venues.no_permission}}) {
    out += key;
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += ',';
      append_string(out, (*list)[i]);
    }
  }
  out += "]}\n"sv;
}

}  // namespace varnel::recording
