#pragma once
// The parsed command line. Built once at start-up and read-only afterwards.

#include <cstdint>
#include <optional>
#include <string>

namespace varnel::config {

// Where TWS or IB Gateway runs when no --host is given: this machine, the
// usual place for a trader's own gateway.
inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 30401;
inline constexpr std::int32_t kDefaultClientId = 1100;
inline constexpr std::int32_t kDefaultIbkrRows = 10;
inline constexpr std::uint64_t kDefaultDepth = 7;

struct Args {
  // Exactly as typed, and valid by check_symbol (symbol.hpp), which normalises it later.
  std::optional<std::string> symbol;
  std::string host = kDefaultHost;
  std::uint16_t port = kDefaultPort;
  std::int32_t client_id = kDefaultClientId;
  std::int32_t ibkr_rows = kDefaultIbkrRows;
  std::uint64_t depth = kDefaultDepth;
  // Where the feed's records are also written as a recording ("-": standard output); none:
  // nothing is recorded. A path exactly as typed.
  std::optional<std::string> record;
  // Trades of at least this many shares stand out on the tape (always >= 1); none: the page
  // finds its own threshold from the trades it has seen.
  std::optional<std::uint64_t> big_print;

  friend bool operator==(const Args&, const Args&) = default;
};

// The command line read, and why it was not taken when it was not.
struct ParsedArgs {
  // Args{}, the all-defaults record, whenever `problem` is set: nothing of a
  // partly valid command line survives.
  Args args;
  // The parser's message for the first failure, or "help requested" for
  // --help/-h; nullopt when the command line was taken. One line.
  std::optional<std::string> problem;
  // One line naming the program (argv[0]'s last component) and its arguments,
  // e.g. "varnel-gui [SYMBOL] [--host HOST] [--port PORT] ...".
  std::string usage;
};

// Parses the process arguments (argv[0] is the program path; argc may be 0).
// Never fails and prints nothing: a bad command line (a symbol that check_symbol
// refuses included) or a help request gives the defaults and says why in `problem`.
ParsedArgs parse_command_line(int argc, const char* const* argv);

// parse_command_line's Args alone, for callers with no use for the reason.
Args parse_args(int argc, const char* const* argv);

}  // namespace varnel::config
