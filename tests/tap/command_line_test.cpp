// varnel-tap's command line, run as a program: a symbol no connection could take and a deadline
// that is no finite positive number both end the run with status 2 before it connects.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"
#include "sim_process.hpp"
#include "tap_run.hpp"

namespace varnel::test_support {
namespace {

using ::testing::HasSubstr;

// Refused with status 2, the reason on the first line of standard error, nothing on standard
// output.
void expect_refused(const std::vector<std::string>& argv, const std::string& first_line) {
  ChildProcess tap(argv);
  EXPECT_EQ(exit_status(tap), 2) << tap.err();
  const auto lines = lines_of(tap.err());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], first_line);
  EXPECT_EQ(tap.err().find_first_of("\x1b\x07"), std::string::npos) << tap.err();
  EXPECT_EQ(tap.out(), "");
}

// The simulator listens: the run could have connected, and did not.
void expect_no_connection(const SimProcess& sim) {
  const auto dump = sim.dump();
  EXPECT_FALSE(dump.contains("connections") && !dump["connections"].empty()) << dump.dump(1);
}

TEST(TapCommandLine, AnInvalidSymbolEndsWithStatusTwoBeforeConnecting) {
  SimProcess sim;
  const std::string port = std::to_string(sim.port());
  const struct {
    std::string symbol;
    std::string error;
  } cases[] = {
      {"", "Symbol cannot be empty"},
      {"  \t", "Symbol cannot be empty"},
      {"AB\xC3\x89", R"(Symbol "AB\xC3\x89" is not printable ASCII)"},
      {"AB\x1b[2J", R"(Symbol "AB\x1B[2J" is not printable ASCII)"},
      {"BRK\tB", R"(Symbol "BRK\x09B" is not printable ASCII)"},
      {"\x7f", R"(Symbol "\x7F" is not printable ASCII)"},
      {std::string(33, 'X'), "Symbol \"" + std::string(33, 'X') + "\" is longer than 32 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    expect_refused({VARNEL_TAP_PATH, c.symbol, "--port", port}, "varnel-tap: " + c.error);
  }
  expect_no_connection(sim);
}

TEST(TapCommandLine, ATimeoutThatIsNoFinitePositiveNumberEndsWithStatusTwo) {
  SimProcess sim;
  const std::string port = std::to_string(sim.port());
  for (const std::string option :
       {"--connect-timeout", "--handshake-timeout", "--details-timeout"}) {
    for (const std::string value : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "0", "-1",
                                    "0.0001", "1e300", "86401", "5s", "0x10"}) {
      SCOPED_TRACE(option + "=" + value);
      expect_refused({VARNEL_TAP_PATH, "ABAT", "--port", port, option + "=" + value},
                     "varnel-tap: " + option +
                         ": expected a number of seconds from 0.001 to 86400, got '" + value + "'");
    }
  }
  expect_no_connection(sim);
}

}  // namespace
}  // namespace varnel::test_support
