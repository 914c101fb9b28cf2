#pragma once
// The faults a run injects (part of the command line, SimOptions::faults).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "faults/notice_script.hpp"

namespace varnel::sim {

// How a malformed frame is spelled (--malformed).
enum class MalformedKind {
  None,
  Short,         // MARKET_DEPTH_L2 with too few fields
  Garbage,       // MARKET_DEPTH_L2 whose position and price are not numbers
  UnknownId,     // a well-formed frame with a message id no client knows
  Unterminated,  // a frame whose last field lacks its NUL
  Oversize,      // a length prefix above the 16 MiB - 1 limit, then the socket closes
};

// Faults to inject; every count of 0 means "never".
struct FaultPlan {
  std::vector<std::int32_t> taken_client_ids;  // always answered with 326
  int taken_first_ids = 0;                     // the first K distinct client ids presented get 326
  int close_in_handshake = 0;  // the first N connections are closed before the handshake reply
  int refuse_depth = 0;        // 0, or 309 / 10092: every depth request is refused so
  bool notice_2152 = false;    // a 2152 notice after the second row of each depth stream
  int reset_after = 0;         // 317 after N rows of each depth stream, then a rebuild
  int end_depth_after = 0;     // 316 after N rows of each depth stream
  int end_trades_after = 0;    // 10197 after N ticks of each tick-by-tick stream
  int drop_after = 0;          // close the connection after N depth rows on it
  MalformedKind malformed = MalformedKind::None;
  int malformed_after = 5;  // rows of a depth stream before the malformed frame
  int flood_rows = 0;       // depth streams send N pre-encoded rows at socket speed, then 316

  int stall_handshake = 0;           // the first N connections get no handshake reply
  int stall_after_start_api = 0;     // the first N connections get nothing after START_API
  bool no_contract_details = false;  // REQ_CONTRACT_DATA is never answered
  int connectivity_lost_after = 0;   // 1100 after N depth rows on a connection, then a pause
  int connectivity_back = 1102;      // what ends that pause: 1102, or 1101 (streams dropped)
  int farm_broken_after = 0;         // 2103 after N depth rows on a connection, then 2104
  int competing_session_after = 0;   // 10197 after N ticks of a tick stream, then ticks resume
  int pause_ms = 500;                // length of the three pauses above
  int end_depth_count = kUnlimited;  // how many depth streams of the run --end-depth-after ends
  int halt_depth_first = 0;          // the run's first K depth streams get 316 before any row
  int restart_after = 0;             // total depth rows before the simulated restart
  double restart_down_s = 2.0;       // seconds the port refuses connections in a restart
  int go_silent_after = 0;           // after N depth rows on a connection it gets nothing more
  int bad_positions = 0;             // every K-th update row goes to an out-of-range position
  bool long_names = false;           // 100-byte market makers; 10 KiB contract texts, three matches
  double tape_pacing_s = 15.0;       // least seconds between served tick requests of a symbol
  std::vector<NoticeStep> notices;   // --notice, in firing order (by rows, then as given)
  int notice_repeat = 1;             // each notice goes out this many times in a row
  int frames_before_handshake = 0;   // frames that are not the reply, sent before it
  // The long name of every contract-details answer, and the name of the first simulated market
  // maker, when given.
  std::optional<std::string> company_name;
  std::optional<std::string> market_maker;
  DepthVenues venues;  // what every 2152 notice lists

  static constexpr int kUnlimited = -1;
};

}  // namespace varnel::sim
