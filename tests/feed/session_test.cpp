// The feed session against varnel-sim and its faults: deadlines, recovery, health in its place
// among the records, and what a peer cannot make it hold.
#include "varnel/feed/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "session_records.hpp"
#include "sim_process.hpp"
#include "stream_helpers.hpp"

namespace varnel::feed {
namespace {

using namespace std::chrono_literals;
using ibkr::test::IoRunner;
using ibkr::test::LogCapture;
using ibkr::test::same_book;
using test_support::SimProcess;

// A first connection that does not come up is the session's end, with the reason.
TEST(FeedSession, FirstConnectionThatFailsEndsTheSessionWithItsReason) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;  // empty: nothing listens, or nothing answers
    std::string reason_part;
    bool silent = false;  // the connect is never answered
  };
  const std::vector<Case> cases{
      {"nothing listens", {}, "Could not connect to TWS at 127.0.0.1:"},
      {"the connect is never answered", {}, "no answer within 0.3 s", true},
      {"no handshake reply", {"--stall-handshake", "1"}, "no reply to the opening"},
      {"no NEXT_VALID_ID", {"--stall-after-start-api", "1"}, "no NEXT_VALID_ID after START_API"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SimProcess> sim;
    if (!c.sim_args.empty()) sim.emplace(c.sim_args);
    std::optional<test_support::SilentListener> silent;
    if (c.silent) silent.emplace();
    IoRunner runner;
    auto options = options_for(sim      ? sim->port()
                               : silent ? silent->port()
                                        : test_support::unused_port());
    options.connect.handshake_timeout = 300ms;
    options.connect.connect_timeout = 300ms;
    Records records(runner, options);
    ASSERT_TRUE(records.finished());
    const auto health = health_of(records.all());
    ASSERT_EQ(health.size(), 2u);
    EXPECT_EQ(health[0].state, HealthState::Connecting);
    EXPECT_EQ(health[1].state, HealthState::Stopped);
    EXPECT_NE(health[1].reason.find(c.reason_part), std::string::npos) << health[1].reason;
    EXPECT_EQ(records.all().size(), 2u);
  }
}

// Contract details that never come hold nothing up: the streams run, the lookup's failure is a
// WARN line, the company is simply missing.
TEST(FeedSession, StreamsDoNotWaitForTheCompany) {
  LogCapture log;
  SimProcess sim({"--no-contract-details", "--depth-rate", "200", "--trade-rate", "50"});
  IoRunner runner;
  auto options = options_for(sim.port());
  options.details_timeout = 300ms;
  Records records(runner, options);
  ASSERT_TRUE(records.take_until([](const auto& all) {
    return count_of<book::DepthUpdate>(all) > 20 && count_of<TradeUpdate>(all) > 2;
  }));
  EXPECT_TRUE(
      log.wait_for("Failed to fetch contract details for ABAT: no answer from TWS within 0.3 s"))
      << log.text();
  records.take_until([](const auto&) { return false; }, 100ms);
  EXPECT_EQ(count_of<CompanyInfo>(records.all()), 0u);
  EXPECT_EQ(health_texts(records.all()), (std::vector<std::string>{"connecting", "live"}));
}

// TWS restarts: the session reconnects by itself, empties the book first, and the book it then
// builds is the simulator's new one, row for row.
TEST(FeedSession, RecoversFromARestartWithTheTrueBook) {
  LogCapture log;
  // No updates: each connection's book is its first rows; the restart comes in the middle of the
  // first connection's.
  SimProcess sim(
      {"--depth-rate", "0", "--trade-rate", "0", "--restart-after", "6", "--restart-down", "0.5"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  const auto reset_at = [](const std::vector<SessionRecord>& all) {
    return find_from(all, 0, [](const auto& r) { return std::holds_alternative<DepthReset>(r); });
  };
  ASSERT_TRUE(records.take_until([&](const auto& all) {
    const auto h = health_of(all);
    const auto lives = std::count_if(h.begin(), h.end(),
                                     [](const Health& x) { return x.state == HealthState::Live; });
    return lives >= 2 && reset_at(all) < all.size() &&
           depth_rows_in(all, reset_at(all), all.size()) > 0;
  })) << log.text()
      << "\n"
      << sim.log();
  // The new book is complete once no row has come for a while.
  for (std::size_t seen = 0; seen != records.all().size();) {
    seen = records.all().size();
    records.take_until([](const auto&) { return false; }, 300ms);
  }
  const auto& all = records.all();
  const auto texts = health_texts(all);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "connecting");
  EXPECT_EQ(texts[1], "live");
  EXPECT_EQ(texts[2], "recovering (reconnecting in 0.2 s (attempt 1))");
  EXPECT_EQ(texts.back(), "live");
  EXPECT_EQ(count_of<DepthReset>(all), 1u);
  // The first connection's rows, then the recovery, then the reset, then the new book only.
  const std::size_t reset = reset_at(all);
  const std::size_t back =
      find_from(all, 0, [](const auto& r) { return is_state(r, HealthState::Recovering); });
  EXPECT_LT(back, reset);
  EXPECT_EQ(depth_rows_in(all, 0, back), 6u);
  const auto book = book_of(all);
  records.stop();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<nlohmann::json> entries;
  while (std::chrono::steady_clock::now() < deadline) {
    entries = depth_entries(sim.dump());
    if (entries.size() == 2 && entries.back()["state"] != "active") break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(entries.size(), 2u) << sim.dump().dump(1);
  EXPECT_TRUE(same_book(book, entries.back()));
  // The port is closed for 0.5 s: attempts are refused, each logged with its number and delay.
  const auto attempts = log.starting_with("Reconnecting to IBKR at 127.0.0.1:");
  ASSERT_GE(attempts.size(), 2u) << log.text();
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_NE(attempts[i].text.find(" in 0.2 s (attempt " + std::to_string(i + 1) + ")"),
              std::string::npos)
        << attempts[i].text;
  }
  EXPECT_EQ(log.count("Reconnection attempt 1 to IBKR at 127.0.0.1:"), 1u) << log.text();
}

// TWS halts the depth (316): it is asked for again on the same connection, after an empty book.
// Losing its data (1101) does the same for both streams.
TEST(FeedSession, HaltedOrLostDataIsRequestedAgainAfterAReset) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
  };
  const std::vector<Case> cases{
      {"316", {"--end-depth-after", "30", "--end-depth-count", "1"}},
      {"1101",
       {"--connectivity-lost-after", "30", "--connectivity-back", "1101", "--pause-ms", "100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.sim_args;
    args.insert(args.end(), {"--depth-rate", "300", "--trade-rate", "100"});
    SimProcess sim(args);
    IoRunner runner;
    Records records(runner, options_for(sim.port()));
    ASSERT_TRUE(records.take_until([](const auto& all) {
      const std::size_t reset =
          find_from(all, 0, [](const auto& r) { return std::holds_alternative<DepthReset>(r); });
      return reset < all.size() && depth_rows_in(all, reset, all.size()) > 40;
    })) << sim.log();
    const auto& all = records.all();
    const std::size_t reset =
        find_from(all, 0, [](const auto& r) { return std::holds_alternative<DepthReset>(r); });
    EXPECT_EQ(depth_rows_in(all, 0, reset), 30u);
    EXPECT_EQ(count_of<StreamEnd>(all), 0u);
    // Trades go on after it.
    const std::size_t trades_before = count_of<TradeUpdate>(all);
    ASSERT_TRUE(records.take_until(
        [&](const auto& a) { return count_of<TradeUpdate>(a) > trades_before + 5; }));
    records.stop();
    const auto entries = depth_entries(sim.dump());
    ASSERT_GE(entries.size(), 2u) << sim.dump().dump(1);
  }
}

// Pauses of the data show as "stale" exactly where they happened, and "live" where they ended.
TEST(FeedSession, PausesAreStaleInTheirPlaceAmongTheRecords) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
    std::string stale;
    enum { AfterDepthRows, AfterTicks, AtOnce } when;  // 40 depth rows, 5 ticks, or 3 rows
  };
  const std::vector<Case> cases{
      {"1100 then 1102",
       {"--connectivity-lost-after", "40", "--connectivity-back", "1102"},
       "stale (connectivity lost)",
       Case::AfterDepthRows},
      {"2103 then 2104",
       {"--farm-broken-after", "40"},
       "stale (farm broken: usfarm)",
       Case::AfterDepthRows},
      {"10197 then ticks",
       {"--competing-session-after", "5"},
       "stale (competing session)",
       Case::AfterTicks},
      // Before the streams have started (the depth's first rows come ahead of its start): the
      // pause reaches them as they start.
      {"2103 at once", {"--farm-broken-after", "3"}, "stale (farm broken: usfarm)", Case::AtOnce},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.sim_args;
    args.insert(args.end(), {"--depth-rate", "300", "--trade-rate", "100", "--pause-ms", "300"});
    SimProcess sim(args);
    IoRunner runner;
    Records records(runner, options_for(sim.port()));
    ASSERT_TRUE(records.take_until([](const auto& all) {
      const auto texts = health_texts(all);
      return texts.size() >= 4;
    })) << sim.log();
    records.take_until([](const auto&) { return false; }, 200ms);
    const auto& all = records.all();
    const auto texts = health_texts(all);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "connecting");
    EXPECT_EQ(texts[1], "live");
    EXPECT_EQ(texts[2], c.stale);
    EXPECT_EQ(texts[3], "live");
    const std::size_t stale =
        find_from(all, 0, [](const auto& r) { return is_state(r, HealthState::Stale); });
    if (c.when == Case::AfterDepthRows) {
      EXPECT_EQ(depth_rows_in(all, 0, stale), 40u);
    } else if (c.when == Case::AfterTicks) {
      EXPECT_EQ(
          count_of<TradeUpdate>({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(stale)}),
          5u);
    } else {
      EXPECT_GE(depth_rows_in(all, 0, stale), 3u);
    }
    // The stream went on after it: records came after the resumption.
    const std::size_t live =
        find_from(all, stale, [](const auto& r) { return is_state(r, HealthState::Live); });
    EXPECT_LT(live + 1, all.size());
    EXPECT_EQ(count_of<StreamEnd>(all), 0u);
  }
}

// A gateway that goes silent (the socket stays open) is noticed by the heartbeat: stale, then
// lost, then a new connection.
TEST(FeedSession, SilentServerIsNoticedByTheHeartbeat) {
  LogCapture log;
  SimProcess sim({"--go-silent-after", "30", "--depth-rate", "300"});
  IoRunner runner;
  auto options = options_for(sim.port());
  options.connect.heartbeat_idle = 300ms;
  options.connect.heartbeat_late = 200ms;
  options.connect.heartbeat_answer = 600ms;
  Records records(runner, options);
  ASSERT_TRUE(records.take_until([](const auto& all) {
    const auto texts = health_texts(all);
    return std::count(texts.begin(), texts.end(), "live") >= 2;
  })) << log.text();
  const auto texts = health_texts(records.all());
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[2], "stale (heartbeat late)");
  EXPECT_EQ(texts[3].rfind("recovering", 0), 0u) << texts[3];
  EXPECT_TRUE(log.wait_for("Connection to IBKR at 127.0.0.1:")) << log.text();
  EXPECT_NE(log.text().find("no answer to the heartbeat within 0.6 s"), std::string::npos)
      << log.text();
}

// Rows at positions the request cannot have, and over-long names: dropped and cut, each with one
// WARN; the book is still the simulator's.
TEST(FeedSession, WhatAPeerSendsIsBounded) {
  LogCapture log;
  SimProcess sim(
      {"--bad-positions", "3", "--long-names", "--depth-rate", "300", "--trade-rate", "0"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until([](const auto& all) {
    return count_of<book::DepthUpdate>(all) >= 100 && count_of<CompanyInfo>(all) == 1;
  }));
  for (const auto& r : records.all()) {
    if (const auto* u = std::get_if<book::DepthUpdate>(&r)) {
      EXPECT_TRUE(u->position >= 0 && u->position < 5) << u->position;
      EXPECT_LE(u->market_maker.size(), 64u);
    }
    if (const auto* company = std::get_if<CompanyInfo>(&r)) {
      EXPECT_EQ(company->long_name.size(), 4096u);
      EXPECT_LE(company->industry.size(), 4096u);
    }
  }
  records.stop();
  EXPECT_TRUE(log.wait_for("Dropped ")) << log.text();
  EXPECT_EQ(log.count("Dropped "), 1u);
  EXPECT_EQ(log.count("Over-long texts from TWS for request"), 1u) << log.text();
}

// Letting go of the records stops the session in every phase, and nothing of it keeps running:
// its I/O context runs out of work.
TEST(FeedSession, LettingGoStopsItInEveryPhase) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
    HealthState wait_for;
    std::chrono::milliseconds unread;  // then nothing is taken for so long: a flood fills the queue
  };
  const std::vector<Case> cases{
      {"handshake", {"--stall-handshake", "1"}, HealthState::Connecting, 0ms},
      {"streaming", {"--depth-rate", "100"}, HealthState::Live, 0ms},
      {"back-off", {"--restart-after", "5", "--restart-down", "30"}, HealthState::Recovering, 0ms},
      {"reader waiting for room", {"--flood-rows", "10000000"}, HealthState::Live, 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.sim_args);
    boost::asio::io_context io;
    auto options = options_for(sim.port());
    options.backoff = {std::chrono::seconds(30)};
    auto receiver = start_session(io.get_executor(), options);
    std::promise<void> ran_out;
    auto out_of_work = ran_out.get_future();
    std::thread thread([&] {
      io.run();
      ran_out.set_value();
    });
    std::vector<SessionRecord> all;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    const auto in_phase = [&] {
      return std::any_of(all.begin(), all.end(),
                         [&](const auto& r) { return is_state(r, c.wait_for); });
    };
    while (!in_phase() && std::chrono::steady_clock::now() < deadline) {
      receiver.try_receive_all(all);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(in_phase());
    std::this_thread::sleep_for(c.unread);
    { auto leaving = std::move(receiver); }
    EXPECT_EQ(out_of_work.wait_for(2s), std::future_status::ready);
    io.stop();
    thread.join();
  }
}

}  // namespace
}  // namespace varnel::feed
