// The company lookup: against varnel-sim for one match and for an error, against a scripted
// server for the answers the simulator never gives (several matches, none, empty texts).
#include "varnel/feed/company_info.hpp"

#include <gtest/gtest.h>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "market/company.hpp"
#include "scripted_tws.hpp"
#include "sim_process.hpp"
#include "stream_helpers.hpp"

namespace varnel::feed {
namespace {

using namespace ::varnel::ibkr;

namespace asio = boost::asio;
using test_support::SimProcess;
using asio::awaitable;
using namespace ::varnel::ibkr::test;

// The symbol is taken by value because an asio awaitable does not start until it is awaited: the
// copy lives in the coroutine frame, while a reference to the caller's temporary could dangle. The
// client handle lives in the same frame and is let go when the lookup ends.
awaitable<std::optional<CompanyInfo>> lookup(std::uint16_t port, std::string symbol) {
  auto client = co_await must_connect(port);
  co_return co_await fetch_company_info(client, symbol);
}

TEST(IbkrCompany, OneMatch) {
  // Declared first and so destroyed last, after the runner and the simulator.
  LogCapture log;
  SimProcess sim;
  IoRunner runner;
  const auto info = runner.run(lookup(sim.port(), "ABAT"));
  // The expected texts come from the simulator's own company table instead of literals, so a
  // change to that table does not break the test.
  const auto truth = sim::company_for("ABAT");
  ASSERT_TRUE(info.has_value()) << log.text();
  EXPECT_EQ(*info, (CompanyInfo{truth.long_name, truth.industry, truth.category}));
  const auto line = log.starting_with("ABAT: ");
  ASSERT_EQ(line.size(), 1u) << log.text();
  EXPECT_EQ(line[0].level, spdlog::level::info);
  EXPECT_EQ(line[0].text,
            "ABAT: " + truth.long_name + " | " + truth.industry + " / " + truth.category);
}

// A server error is not passed on to the caller: it gets an empty optional, and the reason is
// found only in the warning.
TEST(IbkrCompany, ErrorGivesNothingAndOneWarning) {
  LogCapture log;
  SimProcess sim({"--unknown-symbol", "NOPE"});
  IoRunner runner;
  EXPECT_FALSE(runner.run(lookup(sim.port(), "NOPE")).has_value());
  const auto line = log.starting_with("Failed to fetch contract details for NOPE: ");
  ASSERT_EQ(line.size(), 1u) << log.text();
  EXPECT_EQ(line[0].level, spdlog::level::warn);
  EXPECT_EQ(line[0].text,
            "Failed to fetch contract details for NOPE: TWS error 200: No security definition has "
            "been found for the request");
}

// Answers REQ_CONTRACT_DATA with the given matches, then CONTRACT_DATA_END.
ScriptedTws::Script answer_with(std::vector<wire::ContractData> matches) {
  // The matches are captured by value, since the script runs long after answer_with has returned.
  return [matches](const wire::ClientMessage& request, int version, std::string& out) {
    const auto* req = std::get_if<wire::ReqContractData>(&request);
    // Any other message the client sends is left without an answer.
    if (req == nullptr) return;
    // A copy for each match: the captured list is const inside the lambda, and the request ID has
    // to be set anew for every request.
    for (auto m : matches) {
      // The answer must carry the ID of the request it belongs to, which is not known until the
      // request arrives.
      m.req_id = req->req_id;
      (void)wire::encode(out, m, version);
    }
    (void)wire::encode(out, wire::ContractDataEnd{req->req_id}, version);
  };
}

// The contract fields are fixed and just the three texts under test vary; req_id is left for
// answer_with to fill in.
wire::ContractData match(std::string long_name, std::string industry, std::string category) {
  wire::ContractData m;
  m.symbol = "ABAT";
  m.sec_type = "STK";
  m.exchange = "SMART";
  m.currency = "USD";
  m.long_name = std::move(long_name);
  m.industry = std::move(industry);
  m.category = std::move(category);
  return m;
}

// An empty list and empty texts must stay apart: no match gives nullopt, while a match without
// industry and category is still a result, logged with nothing around the slash.
TEST(IbkrCompany, AnswersTheSimulatorNeverGives) {
  const struct {
    const char* name;
    std::vector<wire::ContractData> matches;
    std::optional<CompanyInfo> expected;
    std::string line;
  } cases[] = {
      {"several matches: the first is used",
       {match("FIRST INC", "Industrial", "Batteries"), match("SECOND INC", "Energy", "Oil")},
       CompanyInfo{"FIRST INC", "Industrial", "Batteries"},
       "ABAT: FIRST INC | Industrial / Batteries"},
      {"empty list", {}, std::nullopt, "No contract details found for ABAT"},
      {"empty industry and category are a result",
       {match("ABAT INC", "", "")},
       CompanyInfo{"ABAT INC", "", ""},
       "ABAT: ABAT INC |  / "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // 200 is the server version announced in the handshake, the highest one the client accepts.
    ScriptedTws tws(200, answer_with(c.matches));
    IoRunner runner;
    EXPECT_EQ(runner.run(lookup(tws.port(), "ABAT")), c.expected);
    EXPECT_EQ(log.count(c.line), 1u) << log.text();
  }
}

}  // namespace
}  // namespace varnel::feed
