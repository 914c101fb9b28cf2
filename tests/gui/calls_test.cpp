// Page calls are checked against the command table before any command runs; each failure is
// the exact text the page's promise rejects with.

#include "calls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace varnel_gui::shell {
namespace {

// Only parsed here: no command runs.
const CommandTable kTable{
    {"connect", {{"symbol", ArgType::String}}, {}},
    {"disconnect", {}, {}},
    {"set_depth", {{"depth", ArgType::NonNegativeInteger}}, {}},
    {"set_always_on_top", {{"enabled", ArgType::Boolean}}, {}},
};

// Returns the refusal text, or a marked "(accepted ...)" text when the call parsed, so a message
// that wrongly gets through shows up as a readable mismatch instead of a bad variant access.
std::string error_of(const std::string& message) {
  auto result = parse_call(message, kTable);
  if (auto* error = std::get_if<std::string>(&result)) return *error;
  return "(accepted " + std::get<PageCall>(result).command->name + ")";
}

// Returns the parsed call. A refusal is recorded as a failure, but ADD_FAILURE does not stop the
// test, so the caller gets a null command and must check it before dereferencing.
PageCall accepted(const std::string& message) {
  auto result = parse_call(message, kTable);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << message << " was refused: " << *error;
    return PageCall{nullptr, {}};
  }
  return std::get<PageCall>(std::move(result));
}

TEST(ParseCall, RefusesWithTheShellsOwnTexts) {
  // Names match by exact case, so "Connect" is unknown. Absent args and an empty object both end
  // as a missing argument, while args of the wrong JSON kind are refused even for disconnect,
  // which takes none. The depth 18446744073709551616 is 2^64, one past the largest 64-bit unsigned
  // value, and is quoted back in floating-point form.
  const struct {
    const char* message;
    const char* error;
  } cases[] = {
      {R"({"command":"foo","args":null})", "Unknown command: foo"},
      {R"({"command":"Connect","args":{"symbol":"X"}})", "Unknown command: Connect"},
      {R"({"command":"set_depth","args":{"depth":"12"}})",
       R"(Invalid argument 'depth' for command 'set_depth': expected a non-negative integer, got "12")"},
      {R"({"command":"set_depth","args":{"depth":-1}})",
       "Invalid argument 'depth' for command 'set_depth': expected a non-negative integer, got -1"},
      {R"({"command":"set_depth","args":{"depth":1.5}})",
       "Invalid argument 'depth' for command 'set_depth': expected a non-negative integer, got "
       "1.5"},
      {R"({"command":"set_depth","args":{"depth":18446744073709551616}})",
       "Invalid argument 'depth' for command 'set_depth': expected a non-negative integer, got "
       "1.8446744073709552e+19"},
      {R"({"command":"set_depth","args":{"depth":null}})",
       "Invalid argument 'depth' for command 'set_depth': expected a non-negative integer, got "
       "null"},
      {R"({"command":"set_depth","args":{}})", "Missing argument 'depth' for command 'set_depth'"},
      {R"({"command":"set_depth"})", "Missing argument 'depth' for command 'set_depth'"},
      {R"({"command":"set_always_on_top","args":{"enabled":1}})",
       "Invalid argument 'enabled' for command 'set_always_on_top': expected a boolean, got 1"},
      {R"({"command":"set_always_on_top","args":{"enabled":"true"}})",
       R"(Invalid argument 'enabled' for command 'set_always_on_top': expected a boolean, got "true")"},
      {R"({"command":"connect","args":{"symbol":7}})",
       "Invalid argument 'symbol' for command 'connect': expected a string, got 7"},
      {R"({"command":"connect","args":["ABAT"]})",
       R"(Invalid arguments for command 'connect': expected a JSON object, got ["ABAT"])"},
      {R"({"command":"disconnect","args":5})",
       "Invalid arguments for command 'disconnect': expected a JSON object, got 5"},
      {"not json", "Malformed bridge message: not valid JSON"},
      {R"(["connect"])", "Malformed bridge message: expected a JSON object"},
      {R"({"command":3})", R"(Malformed bridge message: "command" must be a string)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.message), c.error) << c.message;
}

TEST(ParseCall, ShowsOnlyTheStartOfALongBadValue) {
  const std::string long_text(500, 'x');
  const std::string error =
      error_of(R"({"command":"set_depth","args":{"depth":")" + long_text + R"("}})");
  // The value is shown as JSON text, so its opening quote counts towards the 60 bytes kept: one
  // quote and 59 of the 500 letters, then the dots. The closing quote is cut off with the rest.
  EXPECT_EQ(error,
            "Invalid argument 'depth' for command 'set_depth': expected a non-negative "
            "integer, got \"" +
                std::string(59, 'x') + "...");
}

TEST(ParseCall, CutsALongValueOnlyBetweenCharacters) {
  // 'é' is two bytes; the cut at byte 60 would split one.
  std::string text = "\"";
  // Forty characters make 80 bytes, 82 with the quotes, which is well past the cut.
  for (int i = 0; i < 40; ++i) text += "\xC3\xA9";
  text += "\"";
  const std::string error = error_of(R"({"command":"set_depth","args":{"depth":)" + text + "}}");
  // Skips the four characters of "got " to leave just the shown value.
  const std::string shown = error.substr(error.find("got ") + 4);
  // The quote and 29 characters fill 1 + 58 = 59 bytes. The 30th would take bytes 60 and 61, so
  // the cut falls back to 59 and the text stays valid UTF-8.
  EXPECT_EQ(
      shown, "\"" + [] {
        std::string s;
        for (int i = 0; i < 29; ++i) s += "\xC3\xA9";
        return s;
      }() + "...");
}

TEST(ParseCall, AcceptsWellTypedArgumentsAndIgnoresOtherKeys) {
  // The symbol comes through with its spaces and lower case, as parsing neither trims nor
  // upper-cases it. The key "extra" is not in the table, so it is dropped and one argument
  // remains.
  auto connect = accepted(R"({"command":"connect","args":{"symbol":" abat ","extra":[1,2]}})");
  // Must stop the test here on a refusal, since the next line dereferences the pointer.
  ASSERT_NE(connect.command, nullptr);
  EXPECT_EQ(connect.command->name, "connect");
  EXPECT_EQ(connect.args.string("symbol"), " abat ");
  EXPECT_EQ(connect.args.size(), 1u);

  EXPECT_TRUE(accepted(R"({"command":"set_always_on_top","args":{"enabled":true}})")
                  .args.boolean("enabled"));
  EXPECT_FALSE(accepted(R"({"command":"set_always_on_top","args":{"enabled":false}})")
                   .args.boolean("enabled"));
  // For a command without parameters, null, absent args and an object of unknown keys all give an
  // empty argument list.
  EXPECT_EQ(accepted(R"({"command":"disconnect","args":null})").args.size(), 0u);
  EXPECT_EQ(accepted(R"({"command":"disconnect"})").args.size(), 0u);
  EXPECT_EQ(accepted(R"({"command":"disconnect","args":{"unused":1}})").args.size(), 0u);
}

// The value decides, not its spelling: 5.0 and 1e3 are whole and pass, while 1.5 is refused above.
// The largest case, 2^64 - 1, has to stay an integer all the way, because a double would round it
// to 2^64.
TEST(ParseCall, TakesEveryWholeDepthFromZeroToTheLargest) {
  const struct {
    const char* depth;
    std::uint64_t expected;
  } cases[] = {
      {"0", 0},   {"12", 12},    {"-0", 0},
      {"5.0", 5}, {"1e3", 1000}, {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    // The depth is spliced in without quotes, so the parser meets a JSON number in exactly this
    // spelling.
    const auto call =
        accepted(std::string(R"({"command":"set_depth","args":{"depth":)") + c.depth + "}}");
    // A refused case has already been recorded as a failure; skipping its value lets the remaining
    // cases run.
    if (call.command != nullptr) {
      EXPECT_EQ(call.args.non_negative_integer("depth"), c.expected) << c.depth;
    }
  }
}

// A getter has to agree with the command's table entry in both name and type. Here depth is an
// integer read as a boolean, and symbol belongs to connect, not set_depth; both throw rather than
// return a default.
TEST(CommandArgs, RefusesAGetterThatDoesNotMatchTheTable) {
  auto call = accepted(R"({"command":"set_depth","args":{"depth":3}})");
  EXPECT_THROW((void)call.args.boolean("depth"), std::logic_error);
  EXPECT_THROW((void)call.args.string("symbol"), std::logic_error);
}

}  // namespace
}  // namespace varnel_gui::shell
