#include "varnel/config/args.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

namespace varnel::config {

namespace {

// Defaults as the parser shows them, made once and reused.
struct DefaultTexts {
  std::string port = std::to_string(kDefaultPort);
  std::string client_id = std::to_string(kDefaultClientId);
  std::string ibkr_rows = std::to_string(kDefaultIbkrRows);
  std::string depth = std::to_string(kDefaultDepth);
};

const DefaultTexts& default_texts() {
  static const DefaultTexts texts;
  return texts;
}

// The parser alone would also take hexadecimal, octal and binary forms and
// let some out-of-range values through; accept exactly the decimal integers
// that fit the field's type.
template <typename T>
CLI::Validator decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        T value{};
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
        if (ec != std::errc{} || ptr != end) {
          return "expected a decimal integer in range, got '" + text + "'";
        }
        return {};
      },
      "INT");
}

void define(CLI::App& app, Args& args) {
  const DefaultTexts& defaults = default_texts();
  app.add_option("symbol", args.symbol,
                 "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted")
      ->type_name("SYMBOL");
  app.add_option("--host", args.host, "IBKR host")->type_name("HOST");
  app.add_option("--port", args.port, "IBKR port")
      ->type_name("PORT")
      ->default_str(defaults.port)
      ->check(decimal<std::uint16_t>());
  app.add_option("--client-id", args.client_id, "IBKR client ID")
      ->type_name("CLIENT_ID")
      ->default_str(defaults.client_id)
      ->check(decimal<std::int32_t>());
  app.add_option("--ibkr-rows", args.ibkr_rows, "Number of depth rows to request from IBKR")
      ->type_name("IBKR_ROWS")
      ->default_str(defaults.ibkr_rows)
      ->check(decimal<std::int32_t>());
  app.add_option("--depth", args.depth,
                 "Initial display depth (runtime-adjustable with +/- keys)")
      ->type_name("DEPTH")
      ->default_str(defaults.depth)
      ->check(decimal<std::uint64_t>());
}

}  // namespace

Args parse_args(int argc, const char* const* argv) {
  Args args;
  CLI::App app{"Level II market depth viewer", "varnel"};
  define(app, args);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Error&) {
    return Args{};  // a bad command line, or a help request, starts with the defaults
  }
  return args;
}

}  // namespace varnel::config
