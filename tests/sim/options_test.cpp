// Command line parsing and the client-id registry.

#include "server/options.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "server/client_ids.hpp"
#include "session/replies.hpp"

namespace varnel::sim {
namespace {

// Runs parse_options on argument lists inside the test process and checks the options, exit code
// and text that come back. parse() builds the argv, captures both output streams and returns
// everything in a Parsed. Valid input fills outcome.options; help and errors leave it empty and
// are told apart by the exit code, 0 against 2. The notice tests also call the functions for a
// code's usual text, target and effect directly, so the parser and the table are held to the same
// wording. The ClientIds tests are sequences on one object, where a result depends on the calls
// before it.
struct Parsed {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

// Takes the list by value because it puts the program name in front, as argv[0]. The argv pointers
// refer to the strings in args, so args must not change once the loop has collected them.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "varnel-sim");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  // The two texts start empty and are filled in afterwards, because the streams hold the output
  // only once parse_options has returned.
  Parsed p{parse_options(static_cast<int>(argv.size()), argv.data(), out, err), "", ""};
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(Options, Defaults) {
  const Parsed p = parse({});
  // Has to be an ASSERT: the next line dereferences the optional, which is undefined behaviour
  // when parsing failed.
  ASSERT_TRUE(p.outcome.options);
  const SimOptions& o = *p.outcome.options;
  EXPECT_EQ(o.port, 30401);
  EXPECT_EQ(o.server_version, 200);
  EXPECT_EQ(o.faults.refuse_depth, 0);
  EXPECT_EQ(o.faults.malformed, MalformedKind::None);
  EXPECT_TRUE(o.dump_book.empty());
  EXPECT_EQ(o.faults.connectivity_back, 1102);
  EXPECT_EQ(o.faults.pause_ms, 500);
  // Unlimited has its own constant because 0 is a valid count of its own, which EveryOptionIsRead
  // passes.
  EXPECT_EQ(o.faults.end_depth_count, FaultPlan::kUnlimited);
  EXPECT_EQ(o.faults.restart_down_s, 2.0);
  EXPECT_EQ(o.faults.go_silent_after, 0);
  EXPECT_FALSE(o.faults.long_names);
  EXPECT_EQ(o.faults.tape_pacing_s, 15.0);
  EXPECT_TRUE(o.faults.notices.empty());
  EXPECT_EQ(o.faults.notice_repeat, 1);
  EXPECT_EQ(o.faults.frames_before_handshake, 0);
  // Tests whether a value was given, not whether it is empty: an option given as "" is set, as
  // EveryOptionIsRead shows.
  EXPECT_FALSE(o.faults.company_name);
  EXPECT_FALSE(o.faults.market_maker);
  EXPECT_TRUE(p.err.empty());
}

TEST(Options, EveryOptionIsRead) {
  // Covers both spellings, --port=0 with an equals sign and the rest with the value as the next
  // argument. Flags such as --notice-2152 and --long-names take no value, so the argument after
  // them must be read as a new option.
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
                          "--notice",
                          "12:2103",
                          "--notice-repeat",
                          "4",
                          "--frames-before-handshake",
                          "2",
                          "--company-name",
                          "",
                          "--market-maker",
                          "\x1b[1mMM\xff"});
  ASSERT_TRUE(p.outcome.options) << p.err;
  const SimOptions& o = *p.outcome.options;
  // Port 0 is accepted, whereas BadOptions expects 70000 to be refused.
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.server_version, 176);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_EQ(o.depth_rate, 1000.0);
  EXPECT_EQ(o.trade_rate, 0.0);
  EXPECT_EQ(o.max_rows, 20);
  EXPECT_EQ(o.max_depth_requests, 5);
  // A repeated option adds to the list instead of replacing it, and commas split each value:
  // "BAD1,BAD2" and then "bad3" give three entries, with their case kept as typed.
  EXPECT_EQ(o.unknown_symbols, (std::vector<std::string>{"BAD1", "BAD2", "bad3"}));
  // Matching ignores case in both directions: "BAD3" finds the stored "bad3", and "bad1" finds the
  // stored "BAD1".
  EXPECT_TRUE(o.is_unknown_symbol("BAD3"));
  EXPECT_TRUE(o.is_unknown_symbol("bad1"));
  EXPECT_FALSE(o.is_unknown_symbol("ABAT"));
  // The account list stays one string, commas included, unlike the symbols and client ids, which
  // are split.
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
  // Differs from the default, kUnlimited, so this shows that an explicit 0 is kept and not taken
  // as "not given".
  EXPECT_EQ(f.end_depth_count, 0);
  EXPECT_EQ(f.restart_after, 70);
  EXPECT_EQ(f.restart_down_s, 0.5);
  EXPECT_EQ(f.go_silent_after, 80);
  EXPECT_EQ(f.bad_positions, 9);
  EXPECT_TRUE(f.long_names);
  EXPECT_EQ(f.tape_pacing_s, 2.5);
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0].rows, 12);
  EXPECT_EQ(f.notices[0].code, 2103);
  // The step was given as 12:2103 without a text, so the parser fills in the usual wording for the
  // code.
  EXPECT_EQ(f.notices[0].text, "Market data farm connection is broken:usfarm");
  EXPECT_EQ(f.notice_repeat, 4);
  EXPECT_EQ(f.frames_before_handshake, 2);
  EXPECT_EQ(f.company_name, std::optional<std::string>(""));  // given, though empty
  // The control byte and the invalid UTF-8 byte must come through parsing unchanged; nothing is
  // escaped or dropped.
  EXPECT_EQ(f.market_maker, std::optional<std::string>("\x1b[1mMM\xff"));
}

// Steps fire by rows, those of equal rows in the order given; a TEXT is split off at the second
// ':' and kept whole; without one the code's usual wording is used.
TEST(Options, NoticeSteps) {
  // The steps are given out of order on purpose. Rows 30 appears three times, with codes 2104,
  // 1100 and 2152 and other steps in between, so only a sort that keeps equal rows in their given
  // order yields the expected list.
  const Parsed p = parse({"--max-depth-requests", "5", "--notice", "30:2104", "--notice", "0:309",
                          "--notice", "30:1100:a:b::c", "--notice", "7:4242:", "--notice",
                          "30:2152", "--notice", "0:10197:\x1b]0;x\x07\xfe"});
  ASSERT_TRUE(p.outcome.options) << p.err;
  const auto& n = p.outcome.options->faults.notices;
  // Guards the indexing below: order has six entries, and n[0] to n[5] are read directly.
  ASSERT_EQ(n.size(), 6u);
  const std::vector<std::pair<std::int64_t, int>> order{{0, 309},   {0, 10197}, {7, 4242},
                                                        {30, 2104}, {30, 1100}, {30, 2152}};
  for (std::size_t i = 0; i < n.size(); ++i) {
    EXPECT_EQ(std::pair(n[i].rows, n[i].code), order[i]) << i;
  }
  // The 5 comes from --max-depth-requests in the same command line; the usual text for 309 carries
  // the configured limit.
  EXPECT_EQ(n[0].text, "Max number (5) of market depth requests has been reached");
  EXPECT_EQ(n[1].text, "\x1b]0;x\x07\xfe");
  // The trailing colon in "7:4242:" gives an empty text, which is accepted even though 4242 has no
  // usual wording. Without that colon the step is an error, as BadOptions checks.
  EXPECT_EQ(n[2].text, "");
  EXPECT_EQ(n[3].text, "Market data farm connection is OK:usfarm");
  // For "30:1100:a:b::c" the first colon ends the rows and the second ends the code; later colons
  // belong to the text.
  EXPECT_EQ(n[4].text, "a:b::c");
  // Only the beginning is compared here; the full wording with its venue lists is pinned in the
  // next test.
  EXPECT_EQ(n[5].text.rfind("Exchanges - Depth: ", 0), 0u) << n[5].text;
}

// The venues a 2152 notice lists, in TWS's wording: given lists replace the usual ones, an empty
// one leaves its part out (but for Depth), and --notice ROWS:2152 takes them too.
TEST(Options, VenuesOfThe2152Notice) {
  const struct {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"--venues-depth", "IEX,NSDQ", "--venues-top", "BYX", "--venues-no-permission", "BATS,ARCA"},
       "Exchanges - Depth: IEX; NSDQ; Top: BYX; Need additional market data permissions - "
       "Depth: BATS; ARCA; "},
      {{"--venues-depth", "", "--venues-top", "", "--venues-no-permission", "ARCA"},
       "Exchanges - Depth: Need additional market data permissions - Depth: ARCA; "},
      {{"--venues-depth=IEX,,NSDQ,", "--venues-no-permission", ""},
       "Exchanges - Depth: IEX; NSDQ; Top: BYX; AMEX; LTSE; "},
  };
  // In the last case the empty items of "IEX,,NSDQ," are skipped, leaving two venues. --venues-top
  // is not given there, so the usual BYX, AMEX and LTSE stay, while the empty permission list
  // drops its whole part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> args = c.args;
    // The step has no text of its own, so its wording must be built from the venue options of the
    // same command line.
    args.insert(args.end(), {"--notice", "3:2152"});
    const Parsed p = parse(args);
    ASSERT_TRUE(p.outcome.options) << p.err;
    const FaultPlan& f = p.outcome.options->faults;
    // The text is checked twice, once built from the parsed lists and once as stored in the notice
    // step, so the two cannot drift apart.
    EXPECT_EQ(depth_permissions_text(f.venues), c.text);
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0].text, c.text);
  }
  // Without them, the usual lists.
  EXPECT_EQ(usual_notice_text(2152, 3),
            "Exchanges - Depth: NSDQ; ARCA; EDGX; BATS; IEX; MEMX; NYSE; BYX; EDGEA; PEARL; IBEOS; "
            "Top: BYX; AMEX; LTSE; Need additional market data permissions - Depth: BEX; CHX; "
            "LTSE; ");
}

// The usual wordings a client's tests rely on, and what each code does.
TEST(Options, NoticeCodesTheirTextsIdsAndEffects) {
  struct Case {
    int code;
    // A view is enough, as the texts are string literals, which live as long as the program.
    std::string_view text;
    NoticeTarget target;
    NoticeEffect effect;
  };
  // LatestDepth and LatestTicks tie a notice to a request, None to no request. The effect is
  // separate from that: 316 and 317 both go to the latest depth request, but only 316 ends its
  // stream.
  const Case cases[] = {
      {1100, "Connectivity between IB and Trader Workstation has been lost.", NoticeTarget::None,
       NoticeEffect::Message},
      {1101, "Connectivity between IB and Trader Workstation has been restored - data lost.",
       NoticeTarget::None, NoticeEffect::DropsStreams},
      {1102, "Connectivity between IB and Trader Workstation has been restored - data maintained.",
       NoticeTarget::None, NoticeEffect::Message},
      {2103, "Market data farm connection is broken:usfarm", NoticeTarget::None,
       NoticeEffect::Message},
      {2104, "Market data farm connection is OK:usfarm", NoticeTarget::None, NoticeEffect::Message},
      {2105, "HMDS data farm connection is broken:ushmds", NoticeTarget::None,
       NoticeEffect::Message},
      {2106, "HMDS data farm connection is OK:ushmds", NoticeTarget::None, NoticeEffect::Message},
      {2157, "Sec-def data farm connection is broken:secdefnj", NoticeTarget::None,
       NoticeEffect::Message},
      {2158, "Sec-def data farm connection is OK:secdefnj", NoticeTarget::None,
       NoticeEffect::Message},
      {316, "Market depth data has been HALTED. Please re-subscribe.", NoticeTarget::LatestDepth,
       NoticeEffect::EndsStream},
      {317,
       "Market depth data has been RESET. Please empty deep book contents before applying any "
       "new entries.",
       NoticeTarget::LatestDepth, NoticeEffect::Message},
      {309, "Max number (3) of market depth requests has been reached", NoticeTarget::LatestDepth,
       NoticeEffect::EndsStream},
      {200, "No security definition has been found for the request", NoticeTarget::LatestDepth,
       NoticeEffect::EndsStream},
      {10092, "Deep market data is not supported for this combination of security type/exchange",
       NoticeTarget::LatestDepth, NoticeEffect::EndsStream},
      {10197, "No market data during competing session", NoticeTarget::LatestTicks,
       NoticeEffect::Message},
      {10189, "Failed to request tick-by-tick data. Invalid Real-time Query",
       NoticeTarget::LatestTicks, NoticeEffect::EndsStream},
      {10190, "Max number of tick-by-tick requests has been reached.", NoticeTarget::LatestTicks,
       NoticeEffect::EndsStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The 3 is the depth request limit and shows up in the text for 309, "Max number (3)".
    // Comparing optionals makes a missing text fail the check instead of being dereferenced.
    EXPECT_EQ(usual_notice_text(c.code, 3), std::optional<std::string>(c.text));
    EXPECT_EQ(notice_target(c.code), c.target);
    EXPECT_EQ(notice_effect(c.code), c.effect);
  }
  // For these codes the exact wording is left open; they only need to have one, go to the latest
  // depth request and end its stream.
  for (const int code : {354, 10089, 10091, 10168}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(usual_notice_text(code, 3));
    EXPECT_EQ(notice_target(code), NoticeTarget::LatestDepth);
    EXPECT_EQ(notice_effect(code), NoticeEffect::EndsStream);
  }
  // Goes to the depth request like the refusals above but leaves the stream running, since it is
  // only a message.
  EXPECT_EQ(notice_target(2152), NoticeTarget::LatestDepth);
  EXPECT_EQ(notice_effect(2152), NoticeEffect::Message);
  // An unknown code gives no text at all, not an empty one. That difference lets the parser refuse
  // "5:4242" and name the code.
  EXPECT_FALSE(usual_notice_text(4242, 3));
}

TEST(Options, HelpListsTheOptionsAndExitsZero) {
  const Parsed p = parse({"--help"});
  // Help also returns no options, so a caller has to use exit_code to tell it from an error.
  EXPECT_FALSE(p.outcome.options);
  EXPECT_EQ(p.outcome.exit_code, 0);
  for (const char* text :
       {"--port", "--server-version", "--refuse-depth", "--flood-rows", "--dump-book", "316",
        "10197", "--connectivity-back", "--restart-down", "--long-names", "unlimited"}) {
    // Looks for substrings anywhere in the help text, so its layout and wording can change as long
    // as these words remain.
    EXPECT_NE(p.out.find(text), std::string::npos) << text;
  }
}

struct BadCase {
  std::vector<std::string> args;
  std::string named;  // the error names the option or the bad value
};

class BadOptions : public ::testing::TestWithParam<BadCase> {};

// Every case must do three things: return no options, give exit code 2 and write an error that
// names the problem and points to --help.
TEST_P(BadOptions, ExitTwoWithAMessageNamingTheProblem) {
  const Parsed p = parse(GetParam().args);
  EXPECT_FALSE(p.outcome.options);
  EXPECT_EQ(p.outcome.exit_code, 2);
  EXPECT_NE(p.err.find(GetParam().named), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("--help"), std::string::npos) << p.err;
}

// Several cases sit just outside a range whose ends are accepted elsewhere in these tests: 175 and
// 201 against server versions 176 and 200, and 1100 and 1103 against 1101 and 1102 for
// --connectivity-back. The nan and inf cases matter because they parse as floating-point numbers,
// so a syntax check alone would let them in. A valid --notice followed by "stray" must still fail.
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
        BadCase{{"--tape-pacing", "inf"}, "--tape-pacing"}, BadCase{{"--notice", "2104"}, "2104"},
        BadCase{{"--notice", "x:2104"}, "x:2104"}, BadCase{{"--notice", "-1:2104"}, "-1:2104"},
        BadCase{{"--notice", "5:"}, "5:"}, BadCase{{"--notice", "5:21x04:text"}, "5:21x04:text"},
        BadCase{{"--notice", "5:4242"}, "no usual text for code 4242"},
        BadCase{{"--notice", "5:2104", "stray"}, "stray"}, BadCase{{"--notice-repeat", "0"}, "0"},
        BadCase{{"--frames-before-handshake", "-1"}, "-1"},
        BadCase{{"--replay", ""}, "varnel-sim: --replay: empty path"}),
    [](const ::testing::TestParamInfo<BadCase>& p) {
      // GoogleTest allows no dashes, dots or colons in a name, so only letters and digits are
      // kept, with an underscore after each argument. The first case, --port 70000, becomes
      // port_70000_0. The index keeps names unique when arguments differ only in the characters
      // dropped.
      std::string name;
      for (const auto& arg : p.param.args) {
        for (char ch : arg) {
          // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
          if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        }
        name += '_';
      }
      return name + std::to_string(p.index);
    });

TEST(ClientIds, OneSessionPerIdAndTakenIds) {
  // The first argument lists ids that are refused from the start; the 0 means no further ids are
  // marked as taken when presented.
  ClientIds ids({7, 8}, 0);
  EXPECT_FALSE(ids.acquire(7));
  EXPECT_FALSE(ids.acquire(8));
  EXPECT_TRUE(ids.acquire(9));
  EXPECT_FALSE(ids.acquire(9));  // held by the first session
  // Ends the session holding 9, so the same id can be acquired again on the next line.
  ids.release(9);
  EXPECT_TRUE(ids.acquire(9));
  ids.release(7);  // releasing a taken id does not free it
  EXPECT_FALSE(ids.acquire(7));
}

TEST(ClientIds, FirstKPresentedStayTaken) {
  // With a count of 2, the first two different ids presented, 100 and 101, are refused, and 102 is
  // the first to get through.
  ClientIds ids({}, 2);
  EXPECT_FALSE(ids.acquire(100));
  EXPECT_FALSE(ids.acquire(100));  // a repeat does not use up the count
  EXPECT_FALSE(ids.acquire(101));
  EXPECT_TRUE(ids.acquire(102));
  // The refused ids are remembered: 100 stays taken even after the count is used up and another id
  // has been let in.
  EXPECT_FALSE(ids.acquire(100));
}

}  // namespace
}  // namespace varnel::sim
