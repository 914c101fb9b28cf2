#include "varnel/config/args.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace varnel::config {

void PrintTo(const Args& a, std::ostream* os) {
  *os << "{symbol=" << a.symbol.value_or("<none>") << " host=" << a.host << " port=" << a.port
      << " client_id=" << a.client_id << " ibkr_rows=" << a.ibkr_rows << " depth=" << a.depth
      << "}";
}

namespace {

Args parse(std::vector<std::string> words) {
  std::vector<const char*> argv{"/usr/bin/varnel-gui"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

Args with(auto&& change) {
  Args a;
  change(a);
  return a;
}

TEST(ParseArgs, DefaultRecord) {
  const Args defaults = parse({});
  EXPECT_FALSE(defaults.symbol);
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 30401);
  EXPECT_EQ(defaults.client_id, 1100);
  EXPECT_EQ(defaults.ibkr_rows, 10);
  EXPECT_EQ(defaults.depth, 7u);
}

TEST(ParseArgs, ValidCommandLines) {
  const struct {
    std::vector<std::string> words;
    Args expected;
  } cases[] = {
      {{"abat"}, with([](Args& a) { a.symbol = "abat"; })},
      {{"--host", "10.1.2.3", "--port=7497", "--client-id", "-5", "--ibkr-rows=20",
        "--depth", "12", "AAPL"},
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
      {{"--port", "65535", "--port_", "x"}, Args{}},  // unknown option spoils all
      {{"--port", "0"}, with([](Args& a) { a.port = 0; })},
      {{"--client-id=2147483647"}, with([](Args& a) { a.client_id = 2147483647; })},
      {{"--client-id=-2147483648"}, with([](Args& a) { a.client_id = -2147483648; })},
      {{"--depth=18446744073709551615"},
       with([](Args& a) { a.depth = 18446744073709551615u; })},
      {{"--host", " gw.local "}, with([](Args& a) { a.host = " gw.local "; })},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + ' ';
    EXPECT_EQ(parse(c.words), c.expected) << line;
  }
}

TEST(ParseArgs, AnyFailureGivesTheDefaultRecord) {
  const std::vector<std::vector<std::string>> cases = {
      {"ABAT", "--port", "65536"},
      {"ABAT", "--port=abc"},
      {"ABAT", "--port", "-1"},
      {"ABAT", "--port", "0x10"},
      {"ABAT", "--port", "1e3"},
      {"ABAT", "--depth", "-1"},
      {"ABAT", "--depth", "18446744073709551616"},
      {"ABAT", "--client-id", "2147483648"},
      {"ABAT", "--ibkr-rows", "1.5"},
      {"ABAT", "--port"},
      {"ABAT", "--port="},
      {"ABAT", "--help"},
      {"ABAT", "-h"},
      {"ABAT", "MSFT"},
      {"ABAT", "--depth", "5", "--depth", "6"},
      {"ABAT", "--host", "a", "--host=b"},
      {"ABAT", "--verbose"},
      {"ABAT", "-p", "7497"},
  };
  for (const auto& words : cases) {
    std::string line;
    for (const auto& w : words) line += w + ' ';
    EXPECT_EQ(parse(words), Args{}) << line;
  }
}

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
