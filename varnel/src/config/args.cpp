#include "varnel/config/args.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/config/symbol.hpp"

namespace varnel::config {

namespace {

// Defaults as the parser shows them, made once and reused.
struct DefaultTexts {
  std::string port = std::to_string(kDefaultPort);
  std::string client_id = std::to_string(kDefaultClientId);
  std::string ibkr_rows = std::to_string(kDefaultIbkrRows);
  std::string depth = std::to_string(kDefaultDepth);
};

// Built on the first call; the reference stays valid until the program exits.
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
        // from_chars stops at the first character it cannot use, so "7497x" leaves ptr short of
        // end. "70000" for a 16-bit port sets ec, as do empty text and a leading '+'.
        if (ec != std::errc{} || ptr != end) {
          return "expected a decimal integer in range, got '" + text + "'";
        }
        return {};
      },
      "INT");
}

// A count of shares that means something as a threshold: a whole decimal number from 1 up.
CLI::Validator positive_shares() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
        if (ec != std::errc{} || ptr != end || value == 0) {
          return "expected a whole number of shares from 1, got '" + text + "'";
        }
        return {};
      },
      "SHARES");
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
  app.add_option("--depth", args.depth, "Initial display depth (runtime-adjustable with +/- keys)")
      ->type_name("DEPTH")
      ->default_str(defaults.depth)
      ->check(decimal<std::uint64_t>());
  app.add_option("--record", args.record,
                 "Also write every record of the feed to FILE as a recording (JSON lines; "
                 "compressed when FILE ends in .gz; - for standard output). When it cannot be "
                 "written the window says so and keeps showing the market")
      ->type_name("FILE");
  app.add_option("--big-print", args.big_print,
                 "Trades of at least N shares stand out on the tape (default: a threshold the "
                 "window finds from the trades it sees)")
      ->type_name("N")
      ->check(positive_shares());
}

// Log lines and messages stay on one line whatever the command line held.
std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  bool space = false;
  for (const char c : text) {
    // Without the cast, bytes of UTF-8 text would be negative where char is signed and would count
    // as control characters.
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (control || c == ' ') {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing blanks vanish and runs shrink to one: " a\n\tb " becomes "a b".
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

std::string program_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return "varnel";
  std::string_view path = argv[0];
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  std::string name = one_line(path);
  // A path that ends in '/' leaves nothing after the cut, hence the fallback.
  return name.empty() ? "varnel" : name;
}

std::string usage_of(const CLI::App& app, std::string program) {
  std::string usage = std::move(program);
  for (const CLI::Option* option : app.get_options()) {
    if (option == app.get_help_ptr()) continue;
    usage += " [";
    // A positional shows its type alone, giving "[SYMBOL]", while a named option gives "[--port
    // PORT]".
    if (!option->get_positional()) usage += option->get_name() + ' ';
    // Without the ":INT" a check appends to the name.
    const std::string type = option->get_type_name();
    // "PORT:INT" is cut to "PORT"; with no colon, find returns npos and the whole type is
    // appended.
    usage.append(type, 0, type.find(':'));
    usage += ']';
  }
  return usage;
}

}  // namespace

ParsedArgs parse_command_line(int argc, const char* const* argv) {
  ParsedArgs parsed;
  CLI::App app{"Level II market depth viewer", "varnel"};
  define(app, parsed.args);
  parsed.usage = usage_of(app, program_name(argc, argv));
  // CLI11 wants the arguments last first, without the program; built here because its own
  // (argc, argv) form cannot take argc == 0.
  std::vector<std::string> words;
  for (int i = argc - 1; i > 0; --i) words.emplace_back(argv[i]);
  try {
    app.parse(std::move(words));
  } catch (const CLI::Success&) {
    parsed.problem = "help requested";
  } catch (const CLI::Error& e) {
    parsed.problem = one_line(e.what());
  }
  // A symbol that no connection could take is a bad command line like any other. It stays as
  // typed: the connection normalises it with the same rule.
  if (!parsed.problem && parsed.args.symbol) {
    if (const CheckedSymbol checked = check_symbol(*parsed.args.symbol); !checked.valid()) {
      parsed.problem = checked.error;
    }
  }
  if (parsed.problem) parsed.args = Args{};
  return parsed;
}

Args parse_args(int argc, const char* const* argv) {
  return parse_command_line(argc, argv).args;
}

}  // namespace varnel::config
