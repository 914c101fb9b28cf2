// Command line parsing and the client-id registry.

#include "options.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "client_ids.hpp"

namespace varnel::sim {
namespace {

struct Parsed {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "varnel-sim");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  Parsed p{parse_options(static_cast<int>(argv.size()), argv.data(), out, err), "", ""};
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(Options, Defaults) {
  const Parsed p = parse({});
  ASSERT_TRUE(p.outcome.options);
  const SimOptions& o = *p.outcome.options;
  EXPECT_EQ(o.port, 30401);
  EXPECT_EQ(o.server_version, 200);
  EXPECT_EQ(o.faults.refuse_depth, 0);
  EXPECT_EQ(o.faults.malformed, MalformedKind::None);
  EXPECT_TRUE(o.dump_book.empty());
  EXPECT_EQ(o.faults.connectivity_back, 1102);
  EXPECT_EQ(o.faults.pause_ms, 500);
  EXPECT_EQ(o.faults.end_depth_count, FaultPlan::kUnlimited);
  EXPECT_EQ(o.faults.restart_down_s, 2.0);
  EXPECT_EQ(o.faults.go_silent_after, 0);
  EXPECT_FALSE(o.faults.long_names);
  EXPECT_EQ(o.faults.tape_pacing_s, 15.0);
  EXPECT_EQ(o.faults.frames_before_handshake, 0);
  EXPECT_FALSE(o.faults.company_name);
  EXPECT_FALSE(o.faults.market_maker);
  EXPECT_TRUE(p.err.empty());
}

TEST(Options, EveryOptionIsRead) {
  const Parsed p = parse({"--port=0",
                          "--server-version",
                          "176",
                          "--seed",
                          "9",
                          "--depth-rate",
                          "1000",
                          "--trade-rate",
                          "0",
                          "--max-rows",
                          "20",
                          "--max-depth-requests",
                          "5",
                          "--unknown-symbol",
                          "BAD1,BAD2",
                          "--unknown-symbol",
                          "bad3",
                          "--account",
                          "DU1,DU2",
                          "--dump-book",
                          "book.json",
                          "--taken-client-ids",
                          "1100,1101",
                          "--taken-first-ids",
                          "2",
                          "--close-in-handshake",
                          "1",
                          "--refuse-depth",
                          "10092",
                          "--notice-2152",
                          "--reset-after",
                          "7",
                          "--end-depth-after",
                          "30",
                          "--end-trades-after",
                          "4",
                          "--drop-after",
                          "12",
                          "--malformed",
                          "garbage",
                          "--malformed-after",
                          "3",
                          "--flood-rows",
                          "1000",
                          "--stall-handshake",
                          "2",
                          "--stall-after-start-api",
                          "3",
                          "--no-contract-details",
                          "--connectivity-lost-after",
                          "40",
                          "--connectivity-back",
                          "1101",
                          "--farm-broken-after",
                          "50",
                          "--competing-session-after",
                          "6",
                          "--pause-ms",
                          "250",
                          "--end-depth-count",
                          "0",
                          "--restart-after",
                          "70",
                          "--restart-down",
                          "0.5",
                          "--go-silent-after",
                          "80",
                          "--bad-positions",
                          "9",
                          "--long-names",
                          "--tape-pacing",
                          "2.5",
                          "--frames-before-handshake",
                          "2",
                          "--company-name",
                          "",
                          "--market-maker",
                          "\x1b[1mMM\xff"});
  ASSERT_TRUE(p.outcome.options) << p.err;
  const SimOptions& o = *p.outcome.options;
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.server_version, 176);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_EQ(o.depth_rate, 1000.0);
  EXPECT_EQ(o.trade_rate, 0.0);
  EXPECT_EQ(o.max_rows, 20);
  EXPECT_EQ(o.max_depth_requests, 5);
  EXPECT_EQ(o.unknown_symbols, (std::vector<std::string>{"BAD1", "BAD2", "bad3"}));
  EXPECT_TRUE(o.is_unknown_symbol("BAD3"));
  EXPECT_TRUE(o.is_unknown_symbol("bad1"));
  EXPECT_FALSE(o.is_unknown_symbol("ABAT"));
  EXPECT_EQ(o.account, "DU1,DU2");
  EXPECT_EQ(o.dump_book, "book.json");
  const FaultPlan& f = o.faults;
  EXPECT_EQ(f.taken_client_ids, (std::vector<std::int32_t>{1100, 1101}));
  EXPECT_EQ(f.taken_first_ids, 2);
  EXPECT_EQ(f.close_in_handshake, 1);
  EXPECT_EQ(f.refuse_depth, 10092);
  EXPECT_TRUE(f.notice_2152);
  EXPECT_EQ(f.reset_after, 7);
  EXPECT_EQ(f.end_depth_after, 30);
  EXPECT_EQ(f.end_trades_after, 4);
  EXPECT_EQ(f.drop_after, 12);
  EXPECT_EQ(f.malformed, MalformedKind::Garbage);
  EXPECT_EQ(f.malformed_after, 3);
  EXPECT_EQ(f.flood_rows, 1000);
  EXPECT_EQ(f.stall_handshake, 2);
  EXPECT_EQ(f.stall_after_start_api, 3);
  EXPECT_TRUE(f.no_contract_details);
  EXPECT_EQ(f.connectivity_lost_after, 40);
  EXPECT_EQ(f.connectivity_back, 1101);
  EXPECT_EQ(f.farm_broken_after, 50);
  EXPECT_EQ(f.competing_session_after, 6);
  EXPECT_EQ(f.pause_ms, 250);
  EXPECT_EQ(f.end_depth_count, 0);
  EXPECT_EQ(f.restart_after, 70);
  EXPECT_EQ(f.restart_down_s, 0.5);
  EXPECT_EQ(f.go_silent_after, 80);
  EXPECT_EQ(f.bad_positions, 9);
  EXPECT_TRUE(f.long_names);
  EXPECT_EQ(f.tape_pacing_s, 2.5);
  EXPECT_EQ(f.frames_before_handshake, 2);
  EXPECT_EQ(f.company_name, std::optional<std::string>(""));  // given, though empty
  EXPECT_EQ(f.market_maker, std::optional<std::string>("\x1b[1mMM\xff"));
}

struct BadCase {
  std::vector<std::string> args;
  std::string named;  // the error names the option or the bad value
};

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, ExitTwoWithAMessageNamingTheProblem) {
  const Parsed p = parse(GetParam().args);
  EXPECT_FALSE(p.outcome.options);
  EXPECT_EQ(p.outcome.exit_code, 2);
  EXPECT_NE(p.err.find(GetParam().named), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("--help"), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptions,
    ::testing::Values(
        BadCase{{"--port", "70000"}, "70000"}, BadCase{{"--port", "abc"}, "abc"},
        BadCase{{"--server-version", "175"}, "175"}, BadCase{{"--server-version", "201"}, "201"},
        BadCase{{"--refuse-depth", "300"}, "300"}, BadCase{{"--malformed", "weird"}, "weird"},
        BadCase{{"--depth-rate", "-1"}, "-1"}, BadCase{{"--trade-rate", "nan"}, "--trade-rate"},
        BadCase{{"--max-rows", "0"}, "0"}, BadCase{{"--taken-client-ids", "1,x"}, "x"},
        BadCase{{"--no-such-option"}, "--no-such-option"}, BadCase{{"--log-level", "loud"}, "loud"},
        BadCase{{"stray"}, "stray"}, BadCase{{"--stall-handshake", "-1"}, "-1"},
        BadCase{{"--stall-after-start-api", "-2"}, "-2"},
        BadCase{{"--connectivity-lost-after", "-1"}, "-1"},
        BadCase{{"--connectivity-back", "1100"}, "1100"},
        BadCase{{"--connectivity-back", "1103"}, "1103"},
        BadCase{{"--farm-broken-after", "-3"}, "-3"},
        BadCase{{"--competing-session-after", "-1"}, "-1"}, BadCase{{"--pause-ms", "-500"}, "-500"},
        BadCase{{"--end-depth-count", "-1"}, "-1"}, BadCase{{"--restart-after", "-1"}, "-1"},
        BadCase{{"--restart-down", "-0.5"}, "-0.5"},
        BadCase{{"--restart-down", "nan"}, "--restart-down"},
        BadCase{{"--go-silent-after", "-1"}, "-1"}, BadCase{{"--bad-positions", "-4"}, "-4"},
        BadCase{{"--tape-pacing", "-1"}, "-1"}, BadCase{{"--tape-pacing", "nan"}, "--tape-pacing"},
        BadCase{{"--tape-pacing", "inf"}, "--tape-pacing"},
        BadCase{{"--frames-before-handshake", "-1"}, "-1"},
        BadCase{{"--replay", ""}, "varnel-sim: --replay: empty path"}),
    [](const ::testing::TestParamInfo<BadCase>& p) {
      std::string name;
      for (const auto& arg : p.param.args) {
        for (char ch : arg) {
          if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        }
        name += '_';
      }
      return name + std::to_string(p.index);
    });

TEST(ClientIds, OneSessionPerIdAndTakenIds) {
  ClientIds ids({7, 8}, 0);
  EXPECT_FALSE(ids.acquire(7));
  EXPECT_FALSE(ids.acquire(8));
  EXPECT_TRUE(ids.acquire(9));
  EXPECT_FALSE(ids.acquire(9));  // held by the first session
  ids.release(9);
  EXPECT_TRUE(ids.acquire(9));
  ids.release(7);  // releasing a taken id does not free it
  EXPECT_FALSE(ids.acquire(7));
}

TEST(ClientIds, FirstKPresentedStayTaken) {
  ClientIds ids({}, 2);
  EXPECT_FALSE(ids.acquire(100));
  EXPECT_FALSE(ids.acquire(100));  // a repeat does not use up the count
  EXPECT_FALSE(ids.acquire(101));
  EXPECT_TRUE(ids.acquire(102));
  EXPECT_FALSE(ids.acquire(100));
}

}  // namespace
}  // namespace varnel::sim
