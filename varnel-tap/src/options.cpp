/*
 * Turns the command line into a TapOptions, or into an exit code when the run should end at once.
 * CLI11 writes into variables bound by reference, so the symbol is checked and the seconds become
 * milliseconds only after parse() has returned. Help goes to `out` with code 0; a bad option or
 * symbol goes to `err` with the usage text and code 2. In both cases the options are empty, which
 * tells the caller to stop.
 */
#include "options.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <ostream>

#include "varnel/config/symbol.hpp"

namespace varnel::tap {
namespace {

constexpr const char* kUsage =
    "\nusage: varnel-tap SYMBOL [--host H] [--port P] [--client-id N] [--ibkr-rows N] "
    "[--record FILE]\n";

constexpr double kMinSeconds = 0.001;  // a millisecond, the unit the deadlines are kept in
constexpr double kMaxSeconds = 86400.0;

// CLI::Range would let NaN through (every comparison with it is false), and NaN seconds made
// milliseconds is undefined behaviour; read the text ourselves and take only finite numbers in
// range.
CLI::Validator seconds() {
  // CLI11 takes an empty string from a validator as acceptance and any other text as the error
  // message.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0;
        const char* end = text.data() + text.size();
        // from_chars stops at the first character it cannot use: "5s" reads as 5 and leaves ptr at
        // the "s", so comparing ptr with end refuses it.
        const auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc{} || ptr != end || !std::isfinite(value) || value < kMinSeconds ||
            value > kMaxSeconds) {
          return fmt::format("expected a number of seconds from {} to {}, got '{}'", kMinSeconds,
                             kMaxSeconds, text);
        }
        return {};
      },
      "SECONDS");
}

}  // namespace

ParsedOptions parse_options(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err) {
  TapOptions o;
  std::string symbol;
  CLI::App app{
      "varnel-tap: writes a symbol's company line, market-depth records and trades from "
      "TWS or IB Gateway to standard output (or to a recording file, --record), one "
      "JSON object per line (log on standard error)",
      "varnel-tap"};
  // Has to come before the options are added: each takes over these defaults when created, and so
  // shows its preset value in the help.
  app.option_defaults()->always_capture_default();
  app.add_option("SYMBOL", symbol, "stock symbol, e.g. ABAT")->required();
  app.add_option("--host", o.args.host, "host of TWS or IB Gateway");
  app.add_option("--port", o.args.port, "port of the TWS API");
  app.add_option("--client-id", o.args.client_id,
                 "API client ID; when taken, the next nine are tried");
  app.add_option("--ibkr-rows", o.args.ibkr_rows, "market-depth rows to request");
  double connect_s = 5, handshake_s = 10, details_s = 10;
  app.add_option("--connect-timeout", connect_s, "seconds for the TCP connection")
      ->check(seconds());
  app.add_option("--handshake-timeout", handshake_s,
                 "seconds for the API handshake, up to the first valid order id")
      ->check(seconds());
  app.add_option("--details-timeout", details_s, "seconds for the company's contract details")
      ->check(seconds());
  // Without this option o.record stays empty; "-" also means standard output, but makes it a
  // recording with a header line.
  app.add_option("--record", o.record,
                 "write a recording to FILE instead: a header line (symbol, format, version, "
                 "start, source), then the records; compressed when FILE ends in .gz, standard "
                 "output for -. A FILE that cannot be opened ends varnel-tap with status 1 before "
                 "it connects; a write that fails later (a full disk) stops the session and ends "
                 "it with status 1, since a recorder that cannot record has nothing left to do")
      ->type_name("FILE");
  app.footer(
      "Each line has \"kind\" (company, depth, depth-reset, trade, health, end) and "
      "\"received_us\" (Unix microseconds when the record was taken). Once connected, the "
      "feed recovers by itself from lost connections and halted streams; \"health\" lines "
      "say where its data became stale and live again. Ctrl+C (or SIGTERM) stops cleanly, "
      "after a last \"health\" line, \"stopped\" with the reason \"stopped on request\".");
  // CallForHelp is itself a ParseError, so its handler must stand first, or --help would end with
  // code 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help() << std::flush;
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    err << "varnel-tap: " << e.what() << kUsage << std::flush;
    return {std::nullopt, 2};
  }
  config::CheckedSymbol checked = config::check_symbol(symbol);
  if (!checked.valid()) {
    err << "varnel-tap: " << checked.error << kUsage << std::flush;
    return {std::nullopt, 2};
  }
  // checked.symbol is moved from here, so the second copy is taken from o.symbol.
  o.symbol = std::move(checked.symbol);
  o.args.symbol = o.symbol;
  // Rounds to the nearest millisecond: 2.5 gives 2500 and the lowest accepted value, 0.001, gives
  // 1. Something like 0.0004 would become 0, which the validator's minimum prevents.
  const auto ms = [](double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
  };
  o.connect_timeout = ms(connect_s);
  o.handshake_timeout = ms(handshake_s);
  o.details_timeout = ms(details_s);
  return {std::move(o), 0};
}

}  // namespace varnel::tap
