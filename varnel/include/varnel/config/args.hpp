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
  std::optional<std::string> symbol;  // exactly as typed; trimming happens later
  std::string host = kDefaultHost;
  std::uint16_t port = kDefaultPort;
  std::int32_t client_id = kDefaultClientId;
  std::int32_t ibkr_rows = kDefaultIbkrRows;
  std::uint64_t depth = kDefaultDepth;

  friend bool operator==(const Args&, const Args&) = default;
};

// Parses the process arguments (argv[0] is the program path). Never fails:
// any parse failure, a help request included, silently yields Args{}, the
// all-defaults record; nothing of a partly valid command line survives.
Args parse_args(int argc, const char* const* argv);

}  // namespace varnel::config
