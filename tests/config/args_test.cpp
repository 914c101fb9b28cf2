/*
 * Checks how command-line words become a settings record, a failure reason and a usage line. The
 * tests pass their words through parse_line, which builds an argv, runs both parsing entry points
 * and fails if their records differ; only the case without argv[0] calls the parser directly. Two
 * tables carry the bulk: valid lines must give exactly the expected record and no reason, failing
 * lines a default record and a reason. Expected records start from a default one and state just
 * their changes, so the default values themselves are pinned by literals in a separate test.
 */
#include "varnel/config/args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace varnel::config {

// GoogleTest finds this by argument-dependent lookup when a comparison of Args fails, so it has to
// stay in the namespace of Args; inside the unnamed namespace below it would not be found. A field
// left out here would be missing from the failure text, and two differing records could then print
// alike.
void PrintTo(const Args& a, std::ostream* os) {
  *os << "{symbol=" << a.symbol.value_or("<none>") << " host=" << a.host << " port=" << a.port
      << " client_id=" << a.client_id << " ibkr_rows=" << a.ibkr_rows << " depth=" << a.depth
      << " record=" << a.record.value_or("<none>")
      << " big_print=" << (a.big_print ? std::to_string(*a.big_print) : "<none>") << "}";
}

namespace {

using ::testing::HasSubstr;

// Both entry points get the same argv, so every case that goes through here also checks that
// parse_args agrees with the args part of parse_command_line.
ParsedArgs parse_line(const std::vector<std::string>& words) {
  // A full path on purpose: the usage test expects the bare name varnel-gui, which shows that the
  // directory part is dropped.
  std::vector<const char*> argv{"/usr/bin/varnel-gui"};
  // The pointers borrow from the strings in words, which must stay alive and unchanged until both
  // calls are done. No null pointer closes the array, so argc alone marks its end.
  for (const auto& w : words) argv.push_back(w.c_str());
  const ParsedArgs parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(parse_args(static_cast<int>(argv.size()), argv.data()), parsed.args)
      << "parse_args differs from parse_command_line";
  return parsed;
}

Args parse(const std::vector<std::string>& words) {
  return parse_line(words).args;
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) line += w + ' ';
  return line;
}

// Starts from a default Args, so a table row names just the fields its words set, and the
// whole-record comparison also catches a field that changed by accident.
Args with(auto&& change) {
  Args a;
  change(a);
  return a;
}

// The other tests compare against Args{} and would follow a changed default without failing. The
// literals here are what hold the values in place.
TEST(ParseArgs, DefaultRecord) {
  const Args defaults = parse({});
  EXPECT_FALSE(defaults.symbol);
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 30401);
  EXPECT_EQ(defaults.client_id, 1100);
  EXPECT_EQ(defaults.ibkr_rows, 10);
  EXPECT_EQ(defaults.depth, 7u);
  EXPECT_FALSE(defaults.record);
  EXPECT_FALSE(defaults.big_print);
}

// The numeric rows reach the ends of the ranges: 2147483647 and -2147483648 for a 32-bit client
// ID, 18446744073709551615 (2^64 - 1) for depth and big_print. Zero and negative values count as
// valid where the field takes them, as with --port 0 and --ibkr-rows -3.
TEST(ParseArgs, ValidCommandLines) {
  const struct {
    std::vector<std::string> words;
    Args expected;
  } cases[] = {
      {{"abat"}, with([](Args& a) { a.symbol = "abat"; })},
      {{" brk b "}, with([](Args& a) { a.symbol = " brk b "; })},  // as typed, valid
      {{"--host", "10.1.2.3", "--port=7497", "--client-id", "-5", "--ibkr-rows=20", "--depth", "12",
        "AAPL"},
       with([](Args& a) {
         a.symbol = "AAPL";
         a.host = "10.1.2.3";
         a.port = 7497;
         a.client_id = -5;
         a.ibkr_rows = 20;
         a.depth = 12;
       })},
      {{"MSFT", "--depth=0", "--ibkr-rows", "-3"}, with([](Args& a) {
         a.symbol = "MSFT";
         a.depth = 0;
         a.ibkr_rows = -3;
       })},
      {{"--port", "0"}, with([](Args& a) { a.port = 0; })},
      {{"--client-id=2147483647"}, with([](Args& a) { a.client_id = 2147483647; })},
      {{"--client-id=-2147483648"}, with([](Args& a) { a.client_id = -2147483648; })},
      {{"--depth=18446744073709551615"}, with([](Args& a) { a.depth = 18446744073709551615u; })},
      {{"--host", " gw.local "}, with([](Args& a) { a.host = " gw.local "; })},
      // The path as typed; "-" is standard output, a name starting with '-' needs the '=' form.
      {{"ABAT", "--record", "day 1.jsonl.gz"}, with([](Args& a) {
         a.symbol = "ABAT";
         a.record = "day 1.jsonl.gz";
       })},
      {{"--record", "-"}, with([](Args& a) { a.record = "-"; })},
      {{"--record=--x"}, with([](Args& a) { a.record = "--x"; })},
      {{"ABAT", "--big-print", "5000"}, with([](Args& a) {
         a.symbol = "ABAT";
         a.big_print = 5000;
       })},
      {{"--big-print=1"}, with([](Args& a) { a.big_print = 1; })},
      {{"--big-print", "18446744073709551615"},
       with([](Args& a) { a.big_print = 18446744073709551615u; })},
  };
  for (const auto& c : cases) {
    const ParsedArgs parsed = parse_line(c.words);
    EXPECT_EQ(parsed.args, c.expected) << joined(c.words);
    EXPECT_EQ(parsed.problem, std::nullopt) << joined(c.words);
  }
}

// Words that parse well are lost along with the bad one: ABAT does not survive a failing --port.
// The limit rows sit one past the last valid value, such as 65536 for a port or 2147483648 for a
// client ID. A request for help takes the same path, with a reason of its own.
TEST(ParseArgs, AnyFailureGivesTheDefaultRecordAndSaysWhy) {
  const struct {
    std::vector<std::string> words;
    // A part of the reason is enough, since the check below looks for a substring; rows that
    // repeat a known message give just the piece that differs.
    std::string problem;
  } cases[] = {
      {{"ABAT", "--port", "65536"}, "--port: expected a decimal integer in range, got '65536'"},
      {{"ABAT", "--port=abc"}, "--port: expected a decimal integer in range, got 'abc'"},
      {{"ABAT", "--port", "-1"}, "got '-1'"},
      {{"ABAT", "--port", "0x10"}, "got '0x10'"},
      {{"ABAT", "--port", "1e3"}, "got '1e3'"},
      {{"ABAT", "--depth", "-1"}, "--depth: expected a decimal integer in range, got '-1'"},
      {{"ABAT", "--depth", "18446744073709551616"}, "got '18446744073709551616'"},
      {{"ABAT", "--client-id", "2147483648"}, "--client-id: expected a decimal integer"},
      {{"ABAT", "--ibkr-rows", "1.5"}, "--ibkr-rows: expected a decimal integer"},
      {{"ABAT", "--port"}, "--port: 1 required PORT"},
      {{"ABAT", "--port="}, "--port: 1 required PORT"},
      {{"ABAT", "--record"}, "--record: 1 required FILE"},
      {{"ABAT", "--big-print", "0"},
       "--big-print: expected a whole number of shares from 1, got '0'"},
      {{"ABAT", "--big-print", "-100"}, "got '-100'"},
      {{"ABAT", "--big-print", "1k"}, "got '1k'"},
      {{"ABAT", "--big-print", "2.5"}, "got '2.5'"},
      {{"ABAT", "--big-print", "0x10"}, "got '0x10'"},
      {{"ABAT", "--big-print", "18446744073709551616"}, "got '18446744073709551616'"},
      {{"ABAT", "--big-print"}, "--big-print: 1 required N"},
      {{"ABAT", "--help"}, "help requested"},
      {{"ABAT", "-h"}, "help requested"},
      {{"ABAT", "MSFT"}, "The following argument was not expected: MSFT"},
      {{"ABAT", "--depth", "5", "--depth", "6"}, "--depth: At Most 1 required but received 2"},
      {{"ABAT", "--host", "a", "--host=b"}, "--host:"},
      {{"ABAT", "--verbose"}, "not expected: --verbose"},
      {{"ABAT", "-p", "7497"}, "not expected: 7497 -p"},
      {{"--port", "65535", "--port_", "x"}, "not expected: --port_"},  // one bad word spoils all
      // Whatever the words hold, the reason stays on one line.
      {{"ABAT", "x\ny\r\tz"}, "The following argument was not expected: x y z"},
      // A symbol no connection could take, said with its bytes escaped.
      {{"AB\x1b[2J\n", "--port", "7497"}, R"(Symbol "AB\x1B[2J\x0A" is not printable ASCII)"},
      {{"  "}, "Symbol cannot be empty"},
      {{std::string(33, 'a')}, "is longer than 32 bytes"},
  };
  for (const auto& c : cases) {
    const ParsedArgs parsed = parse_line(c.words);
    EXPECT_EQ(parsed.args, Args{}) << joined(c.words);
    // ASSERT rather than EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(parsed.problem) << joined(c.words);
    EXPECT_THAT(*parsed.problem, HasSubstr(c.problem)) << joined(c.words);
    EXPECT_EQ(parsed.problem->find_first_of("\r\n"), std::string::npos) << *parsed.problem;
  }
}

TEST(ParseArgs, UsageIsOneLineNamedAfterTheProgram) {
  const std::string arguments =
      " [SYMBOL] [--host HOST] [--port PORT] [--client-id CLIENT_ID] [--ibkr-rows IBKR_ROWS]"
      " [--depth DEPTH] [--record FILE] [--big-print N]";
  // The usage line is filled in whether parsing fails, as here, or succeeds, as on the next line.
  EXPECT_EQ(parse_line({"--port", "x"}).usage, "varnel-gui" + arguments);
  EXPECT_EQ(parse_line({}).usage, "varnel-gui" + arguments);

  // A process may be started with no argv[0] at all.
  const ParsedArgs bare = parse_command_line(0, nullptr);
  // With no argv[0] to take a name from, the usage falls back to varnel, and the empty command
  // line still counts as a success.
  EXPECT_EQ(bare.usage, "varnel" + arguments);
  EXPECT_EQ(bare.problem, std::nullopt);
  EXPECT_EQ(bare.args, Args{});
}

// Both a help request and a bad value must come back as data in ParsedArgs, with nothing written
// to either stream. Each parse call runs both entry points, so four calls are covered by one
// capture.
TEST(ParseArgs, HelpPrintsNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  parse({"--help"});
  parse({"--port", "bad"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace varnel::config
