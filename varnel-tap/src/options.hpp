#pragma once
// varnel-tap's command line.

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include "varnel/config/args.hpp"

namespace varnel::tap {

struct TapOptions {
  std::string symbol;  // valid and normalised by config::check_symbol
  config::Args args;   // host, port, client_id, ibkr_rows
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds handshake_timeout{10000};
  std::chrono::milliseconds details_timeout{10000};
  // --record: the recording's path ("-": standard output, with the header line); none: the
  // bare records on standard output.
  std::optional<std::string> record;
};

struct ParsedOptions {
  std::optional<TapOptions> options;
  int exit_code = 0;  // when there are no options: 0 after --help, 2 after a bad command line
};

// Writes the help to `out`, or the error and the usage line to `err`.
ParsedOptions parse_options(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err);

}  // namespace varnel::tap
