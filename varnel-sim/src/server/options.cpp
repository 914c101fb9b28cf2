/*
 * Turns the command line into a SimOptions, or into an exit status with a message. parse_options()
 * binds most options directly to fields of the result, and CLI11 checks and fills them during the
 * parse. Options whose text needs more work (--speed, --from, --malformed, --notice and the venue
 * lists) land in local variables first and are converted afterwards, partly by the helpers at the
 * top. In that second stage the venue lists must be set before the notices, whose default wording
 * is made from them. The first failure found ends it with status 2.
 */
#include "server/options.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace varnel::sim {
namespace {

// "IEX,NSDQ" as its names; "" as none. Names keep their bytes (blanks included); empty ones go.
std::vector<std::string> comma_list(const std::string& text) {
  // For "IEX,NSDQ" the first comma is at 3, giving "IEX" and a new start of 4. No further comma is
  // found, so min() turns npos into the size, 8, giving "NSDQ"; start becomes 9 and the loop ends.
  // In "A,,B" the middle piece has end == start and is dropped.
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char may hold for bytes above 127.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// The one table behind --malformed: its keys are the accepted names, the option's text is looked
// up in it, and to_string() searches it backwards. Being static, it lives until the program ends,
// which to_string() needs for the view it returns.
const std::map<std::string, MalformedKind>& malformed_kinds() {
  static const std::map<std::string, MalformedKind> kinds{
      {"none", MalformedKind::None},
      {"short", MalformedKind::Short},
      {"garbage", MalformedKind::Garbage},
      {"unknown-id", MalformedKind::UnknownId},
      {"unterminated", MalformedKind::Unterminated},
      {"oversize", MalformedKind::Oversize},
  };
  return kinds;
}

// "HH:MM:SS" as seconds since midnight; nothing when it is not a time of day.
std::optional<int> time_of_day(const std::string& text) {
  int h = 0, m = 0, sec = 0;
  char extra = 0;
  // The trailing %c catches leftover text: "9:30:000" has eight characters too, but there sscanf
  // fills four fields and the text is refused. "09:30:00" fills three and gives 9 * 3600 + 30 * 60
  // = 34200.
  if (text.size() != 8 || std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &sec, &extra) != 3) {
    return std::nullopt;
  }
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return std::nullopt;
  return h * 3600 + m * 60 + sec;
}

// "max", or a finite speed factor > 0.
std::optional<double> speed_factor(const std::string& text) {
  // 0 is how ReplayOptions::speed spells "as fast as the socket takes". A typed "0" is refused
  // below, so "max" is the one way to ask for it.
  if (text == "max") return 0.0;
  double value = 0;
  std::size_t used = 0;
  try {
    // stod throws when the text does not start with a number or the number is out of range. It
    // also stops quietly at the first character it cannot use, so for "2x" `used` is 1 while the
    // size is 2, and the test below refuses it. It reads "inf" and "nan" as numbers too, hence
    // isfinite().
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != text.size() || !std::isfinite(value) || value <= 0 || value > 1e6)
    return std::nullopt;
  return value;
}

std::vector<std::string> malformed_names() {
  std::vector<std::string> names;
  for (const auto& [name, kind] : malformed_kinds()) names.push_back(name);
  return names;
}

// Shown after the option list in --help. The statuses 0 and 2 given here are those parse_options()
// returns, and the message codes repeat the help texts of the options below, so a change in one
// place needs the other.
constexpr const char* kFooter = R"(
Wire markers:
  end of a depth stream     ERR_MSG 316 "Market depth data has been HALTED. Please re-subscribe."
                            with the request id (--end-depth-after, and after --flood-rows)
  end of a tick stream      ERR_MSG 10197 "No market data during competing session" with the
                            request id (--end-trades-after; with --competing-session-after the
                            same 10197 is a pause, after which ticks resume on that id)
  flood end                 the same 316 as above, right after the last flooded row
Book dump (--dump-book): JSON rewritten after stream ends (at most every 100 ms), at every
  disconnect and at exit; per connection and request the rows each side holds, keyed by position
  (market_maker, price, size).
The first line of standard output is the port the simulator listens on.
Exit status: 0 after --help or a clean stop (SIGINT/SIGTERM), 2 for a bad command line,
  1 when the port cannot be opened or the --replay recording cannot be read (the error names
  the file and the line).)";

}  // namespace

// Both sides are upper-cased for the comparison, so letter case does not matter: "abc" in the list
// matches a request for "ABC".
bool SimOptions::is_unknown_symbol(const std::string& symbol) const {
  const std::string wanted = upper(symbol);
  return std::any_of(unknown_symbols.begin(), unknown_symbols.end(),
                     [&](const std::string& s) { return upper(s) == wanted; });
}

// The map is keyed by name, so finding a kind is a linear search. The view points at a key of the
// static map and stays valid after the return; "?" stands for a value the table does not have.
std::string_view to_string(MalformedKind kind) {
  for (const auto& [name, k] : malformed_kinds()) {
    if (k == kind) return name;
  }
  return "?";
}

// Works in two stages: CLI11 parses and checks single values, then the code after the parse
// converts texts and tests what the validators do not. Help goes to `out` and complaints to `err`.
// Where no options are returned, the number beside them is the exit status: 0 for help, 2 for a
// bad command line.
ParseOutcome parse_options(int argc, const char* const* argv, std::ostream& out,
                           std::ostream& err) {
  // CLI11 keeps references to the fields of `o` from add_option() until the parse, so `o` must
  // stay in place until then. `f` and `r` are references into it as well.
  SimOptions o;
  FaultPlan& f = o.faults;
  CLI::App app{
      "varnel-sim: a market simulator that speaks the server side of the TWS socket API "
      "on 127.0.0.1",
      "varnel-sim"};
  app.footer(kFooter);
  // Makes the help show the default of each option. Options copy these settings when they are
  // added, so this has to come before the first add_option().
  app.option_defaults()->always_capture_default();

  app.add_option("--port", o.port, "TCP port on 127.0.0.1; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  app.add_option("--server-version", o.server_version,
                 "highest server version offered; a client gets min(its max, this)")
      ->check(CLI::Range(176, 200));
  app.add_option("--seed", o.seed, "seed of the market model");
  app.add_option("--depth-rate", o.depth_rate,
                 "depth update rows per second after the initial book (0 = initial book only)")
      ->check(CLI::Range(0.0, 1e7));
  app.add_option("--trade-rate", o.trade_rate, "AllLast ticks per second (0 = none)")
      ->check(CLI::Range(0.0, 1e7));
  app.add_option("--max-rows", o.max_rows, "cap on the rows per side a depth request gets")
      ->check(CLI::Range(1, 200));
  // This limit also goes into the default wording of --notice. That wording is made after the
  // parse, so the order of the two options on the command line does not matter.
  app.add_option("--max-depth-requests", o.max_depth_requests,
                 "simultaneous depth requests per connection before 309")
      ->check(CLI::Range(1, 1000));
  // With the delimiter one argument can hold several symbols: "A,B" adds two entries, the same as
  // giving the option twice.
  app.add_option("--unknown-symbol", o.unknown_symbols,
                 "symbol answered with error 200 (repeatable or a comma list)")
      ->delimiter(',');
  app.add_option("--account", o.account, "account code sent in MANAGED_ACCTS");
  app.add_option("--dump-book", o.dump_book, "write the simulator's books as JSON to this file");
  // The names are compared with their case, so "INFO" is refused.
  app.add_option("--log-level", o.log_level, "log level on stderr")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "off"}));

  ReplayOptions& r = o.replay;
  // The pointer is kept for two uses: needs(replay) makes --speed, --loop and --from an error
  // without --replay, and its count() shows after the parse whether the option was given at all.
  auto* replay = app.add_option("--replay", r.path,
                                "serve this recording (plain or .gz) instead of the simulated "
                                "market: its symbol answers, any other gets 200")
                     ->group("Replay");
  // Both stay text during the parse: --speed accepts the word "max" beside numbers, and --from is
  // a time of day. The default "1" goes through speed_factor() like a typed value.
  std::string speed = "1", from;
  app.add_option("--speed", speed,
                 "the recorded pace times X (e.g. 2, 0.5), or max: as fast as the socket takes")
      ->group("Replay")
      ->needs(replay);
  app.add_flag("--loop", r.loop, "after the last record, start again (the book is reset: 317)")
      ->group("Replay")
      ->needs(replay);
  app.add_option("--from", from,
                 "HH:MM:SS, UTC time of day: start at the first record at or after it, with the "
                 "book as it stood there")
      ->group("Replay")
      ->needs(replay);

  // group() sets the heading an option is listed under in --help; it does not change how the
  // option is parsed.
  app.add_option("--taken-client-ids", f.taken_client_ids,
                 "client ids held by another client: START_API gets 326, then close "
                 "(repeatable or a comma list)")
      ->group("Faults")
      ->delimiter(',');
  app.add_option("--taken-first-ids", f.taken_first_ids,
                 "the first K distinct client ids presented are treated as taken (326)")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--close-in-handshake", f.close_in_handshake,
                 "close the first N connections after reading the client's version range, "
                 "before the reply")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--refuse-depth", f.refuse_depth,
                 "refuse every depth request with ERR_MSG 309 or 10092")
      ->group("Faults")
      ->check(CLI::IsMember({309, 10092}));
  app.add_flag("--notice-2152", f.notice_2152,
               "send a 2152 permissions notice after the second row of each depth stream")
      ->group("Faults");
  app.add_option("--reset-after", f.reset_after,
                 "after N rows of a depth stream send 317 and rebuild the book from position 0")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--end-depth-after", f.end_depth_after,
                 "end each depth stream with 316 after N rows")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--end-trades-after", f.end_trades_after,
                 "end each tick-by-tick stream with 10197 after N ticks")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--drop-after", f.drop_after, "close the connection after N depth rows sent on it")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  // Text until the parse is over. IsMember takes its names from the table that is used for the
  // conversion, so a new kind is added in malformed_kinds() alone, apart from the help text here.
  std::string malformed = "none";
  app.add_option("--malformed", malformed,
                 "send one malformed frame in each depth stream: short, garbage, unknown-id, "
                 "unterminated, oversize (oversize then closes the socket)")
      ->group("Faults")
      ->check(CLI::IsMember(malformed_names()));
  app.add_option("--malformed-after", f.malformed_after,
                 "rows of a depth stream before the malformed frame")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--flood-rows", f.flood_rows,
                 "each depth stream writes N pre-encoded rows as fast as the socket takes, "
                 "then 316")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);

  app.add_option("--stall-handshake", f.stall_handshake,
                 "the first N connections get no handshake reply; the socket stays open")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--stall-after-start-api", f.stall_after_start_api,
                 "the first N connections get the handshake reply, then nothing after START_API")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--no-contract-details", f.no_contract_details,
               "never answer REQ_CONTRACT_DATA (no data, no end, no error)")
      ->group("Faults");
  app.add_option("--connectivity-lost-after", f.connectivity_lost_after,
                 "after N depth rows on a connection: 1100, no data for --pause-ms, then "
                 "--connectivity-back")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--connectivity-back", f.connectivity_back,
                 "1102 (data maintained) or 1101 (data lost: every stream of the connection is "
                 "dropped)")
      ->group("Faults")
      ->check(CLI::IsMember({1101, 1102}));
  app.add_option("--farm-broken-after", f.farm_broken_after,
                 "after N depth rows on a connection: 2103, no data for --pause-ms, then 2104")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--competing-session-after", f.competing_session_after,
                 "after N ticks of a tick stream: 10197, no ticks for --pause-ms, then ticks "
                 "resume on the same id")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  // The help refers to --connectivity-lost-after, --farm-broken-after and
  // --competing-session-after by their place, so they have to stay ahead of this option.
  app.add_option("--pause-ms", f.pause_ms,
                 "length in milliseconds of the pauses of the three options above")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  // default_str() replaces just the default shown in the help; the value in end_depth_count stays
  // as it is.
  app.add_option("--end-depth-count", f.end_depth_count,
                 "only the first K depth streams of the run get --end-depth-after's 316 (and the\n"
                 "316 after --flood-rows; a later flood's stream stays open)")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber)
      ->default_str("unlimited");
  app.add_option("--halt-depth-first", f.halt_depth_first,
                 "the run's first K depth streams are halted (316) at once, before any row")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--restart-after", f.restart_after,
                 "after N depth rows in total: close every connection and the port, listen "
                 "again after --restart-down (once)")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--restart-down", f.restart_down_s,
                 "seconds the port refuses connections during --restart-after")
      ->group("Faults")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--go-silent-after", f.go_silent_after,
                 "after N depth rows on a connection send nothing more on it, answer nothing, "
                 "keep the socket open and keep reading")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--bad-positions", f.bad_positions,
                 "after the initial book every K-th depth row goes to an out-of-range position "
                 "(-1, numRows, numRows + 1000, 2147483647); the true book is unchanged")
      ->group("Faults")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--long-names", f.long_names,
               "100-byte market makers; contract details with 10 KiB texts and three matches")
      ->group("Faults");
  // Has no check() because the range is tested after the parse, where NaN is refused too.
  app.add_option("--tape-pacing", f.tape_pacing_s,
                 "a tick-by-tick request for a symbol sooner than SECONDS after the last one "
                 "served for it, on any connection, is ignored without a word: no ticks, no "
                 "error, its id stays in use (TWS: 15; 0 = off)")
      ->group("Faults")
      ->type_name("SECONDS");
  // Each argument is kept whole here and taken apart after the parse. There is no delimiter, since
  // TEXT may contain commas, and allow_extra_args(false) keeps a single --notice from also taking
  // the arguments that follow it.
  std::vector<std::string> notice_args;
  app.add_option("--notice", notice_args,
                 "after ROWS depth rows on a connection (0: once its first depth request is "
                 "served) send ERR_MSG CODE with TEXT, bytes unchanged (default: TWS's wording), "
                 "once per connection; repeatable, steps of equal ROWS in the order given. Its id: "
                 "the latest depth request for 200 309 316 317 354 2152 10089 10091 10092 10168, "
                 "the latest served tick-by-tick request for 10189 10190 10197, else -1. 1101 "
                 "drops every stream; 200 309 316 354 10089 10091 10092 10168 10189 10190 end the "
                 "stream of that id; any other code only sends the message")
      ->group("Faults")
      ->type_name("ROWS:CODE[:TEXT]")
      ->allow_extra_args(false);
  app.add_option("--notice-repeat", f.notice_repeat,
                 "each --notice goes out K times in a row (queued at once)")
      ->group("Faults")
      ->type_name("K")
      ->check(CLI::Range(1, 10000));
  app.add_option("--frames-before-handshake", f.frames_before_handshake,
                 "before the handshake reply send N frames that are not one, as an older TWS may: "
                 "an ERR_MSG of the old layout, 5 fields 4 2 -1 2104 \"Market data farm "
                 "connection is OK:usfarm\"")
      ->group("Faults")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  // Held apart from the fault plan, so that its fields are touched only when the options are
  // given.
  std::string company_name, market_maker;
  auto* company = app.add_option("--company-name", company_name,
                                 "the long name of every contract-details answer (its first "
                                 "match with --long-names), escaped as TWS escapes a long name")
                      ->group("Faults")
                      ->type_name("TEXT");
  auto* maker = app.add_option("--market-maker", market_maker,
                               "the first simulated market maker (NSDQ) gets this name in "
                               "smart-depth rows, bytes unchanged")
                    ->group("Faults")
                    ->type_name("TEXT");

  // CLI11 keeps a reference to each mapped string until the parse. std::map leaves its elements
  // where they are when others are inserted; a container that moves them would leave those
  // references dangling.
  std::map<std::string, std::string> venue_lists;
  for (const auto& [name, what] :
       {std::pair{"--venues-depth", "whose depth the account sees"},
        std::pair{"--venues-top", "whose top of book alone it sees"},
        std::pair{"--venues-no-permission", "whose depth needs more market-data permissions"}}) {
    app.add_option(
           name, venue_lists[name],
           fmt::format("the venues {} that 2152 notices list (comma list; \"\": none)", what))
        ->group("Faults")
        ->type_name("LIST");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help() << std::flush;
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    err << "varnel-sim: " << e.what() << "\nRun with --help for the options.\n" << std::flush;
    return {std::nullopt, 2};
  }
  // at() finds its key: the default "none" is in the table, and IsMember has refused any other
  // text.
  f.malformed = malformed_kinds().at(malformed);
  // Ends the checks after the parse with the same wording and status as a parse error.
  const auto bad = [&err](std::string_view what) {
    err << "varnel-sim: " << what << "\nRun with --help for the options.\n" << std::flush;
    return ParseOutcome{std::nullopt, 2};
  };
  // An empty path would otherwise mean "no replay", and the simulated market would be served.
  if (replay->count() > 0 && r.path.empty()) return bad("--replay: empty path");
  for (auto [list, name] :
       {std::pair{&f.venues.depth, "--venues-depth"}, std::pair{&f.venues.top, "--venues-top"},
        std::pair{&f.venues.no_permission, "--venues-no-permission"}}) {
    // An option left out keeps the list the fault plan starts with, while one given as "" replaces
    // it with an empty list. This runs ahead of the notices because usual_notice_text() is passed
    // these venues.
    if (app.count(name) > 0) *list = comma_list(venue_lists[name]);
  }
  for (const std::string& given : notice_args) {
    auto parsed = parse_notice(given);
    if (!parsed) return bad("--notice: not ROWS:CODE[:TEXT] with ROWS a count: " + given);
    // A notice without its own text gets the usual one for its code. A code that has none is
    // refused here, at startup, and not when the notice falls due.
    if (!parsed->has_text) {
      auto usual = usual_notice_text(parsed->step.code, o.max_depth_requests, f.venues);
      if (!usual) {
        return bad("--notice: no usual text for code " + std::to_string(parsed->step.code) +
                   ", give one as ROWS:CODE:TEXT: " + given);
      }
      parsed->step.text = std::move(*usual);
    }
    f.notices.push_back(std::move(parsed->step));
  }
  // The sort has to be stable because steps with equal rows go out in the order given: for rows
  // 10, 0, 10 the result is the 0, then the first 10, then the second.
  std::stable_sort(f.notices.begin(), f.notices.end(),
                   [](const NoticeStep& a, const NoticeStep& b) { return a.rows < b.rows; });
  // NaN < 0 is false, so the second test alone would let NaN pass.
  if (!std::isfinite(f.tape_pacing_s) || f.tape_pacing_s < 0) {
    return bad(
        fmt::format("--tape-pacing: not a finite number of seconds >= 0: {}", f.tape_pacing_s));
  }
  // count() tells an empty text that was given from an option left out: --company-name "" sets the
  // field to the empty text, and without the option the field keeps its default.
  if (company->count() > 0) f.company_name = company_name;
  if (maker->count() > 0) f.market_maker = market_maker;
  const auto factor = speed_factor(speed);
  if (!factor) return bad("--speed: not max nor a number above 0: " + speed);
  r.speed = *factor;
  if (!from.empty()) {
    // Stays without a value when --from is not given, which keeps "no start time" apart from
    // 00:00:00, whose value is 0.
    r.from_seconds = time_of_day(from);
    if (!r.from_seconds) return bad("--from: not a time of day HH:MM:SS: " + from);
  }
  // CLI::Range lets NaN through.
  for (auto [name, value] :
       {std::pair{"--depth-rate", o.depth_rate}, std::pair{"--trade-rate", o.trade_rate},
        std::pair{"--restart-down", f.restart_down_s}}) {
    // NaN compares false with either bound, so a test for "below the minimum or above the maximum"
    // does not catch it.
    if (!std::isfinite(value)) {
      err << "varnel-sim: " << name << ": not a finite number: " << value
          << "\nRun with --help for the options.\n"
          << std::flush;
      return {std::nullopt, 2};
    }
  }
  // The move comes last because `f`, `r` and the bindings inside `app` all refer to `o`.
  return {std::move(o), 0};
}

}  // namespace varnel::sim
