// The feed session's health, stream by stream, against varnel-sim's notices: what each notice
// pauses and what ends it, where in the records each change lands, TWS's pacing of the tape,
// and a silent peer noticed within 3 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "session_records.hpp"
#include "sim_process.hpp"

namespace varnel::feed {
namespace {

using Clock = std::chrono::steady_clock;
using ibkr::test::LogCapture;
using test_support::SimProcess;
using Records = varnel::feed::Records;
using All = std::vector<SessionRecord>;

// "state (reason)", and each stream's state where the two differ.
std::string describe(const Health& h) {
  std::string text(to_string(h.state));
  if (!h.reason.empty()) text += " (" + h.reason + ")";
  if (h.depth.state != h.trades.state) {
    text += " [depth " + std::string(to_string(h.depth.state)) + ", trades " +
            std::string(to_string(h.trades.state)) + "]";
  }
  return text;
}

std::vector<std::string> described(const All& all) {
  std::vector<std::string> out;
  for (const auto& h : health_of(all)) out.push_back(describe(h));
  return out;
}

bool is_row(const SessionRecord& r) {
  return std::holds_alternative<book::DepthUpdate>(r);
}
bool is_reset(const SessionRecord& r) {
  return std::holds_alternative<DepthReset>(r);
}
bool is_trade(const SessionRecord& r) {
  return std::holds_alternative<TradeUpdate>(r);
}
bool is_health(const SessionRecord& r) {
  return std::holds_alternative<Health>(r);
}

// The index of the n-th (from 0) health record, or the size.
std::size_t nth_health(const All& all, std::size_t n) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (is_health(all[i]) && n-- == 0) return i;
  }
  return all.size();
}

// The next record after `at` that is not a health record.
std::size_t next_data(const All& all, std::size_t at) {
  return find_from(all, at + 1, [](const auto& r) { return !is_health(r); });
}

// Each case: the simulator's notices (after so many depth rows on the connection), the health
// the session must give, in order, and where the changes land among the records.
TEST(FeedSessionHealth, EachNoticeGivesItsHealthInItsPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> notices;
    std::vector<std::string> health;
    std::function<void(const All&)> lands;
  };
  const auto broken = [](const char* farm) {
    return std::string("Market data farm connection is broken:") + farm;
  };
  const auto ok = [](const char* farm) {
    return std::string("Market data farm connection is OK:") + farm;
  };
  // The n-th health record comes after exactly `rows` depth rows.
  const auto after_rows = [](std::size_t n, std::size_t rows) {
    return [n, rows](const All& all) {
      SCOPED_TRACE(n);
      EXPECT_EQ(depth_rows_in(all, 0, nth_health(all, n)), rows);
    };
  };
  const std::vector<Case> cases{
      {"1100 then 1102",
       {"20:1100", "40:1102"},
       {"connecting", "live", "stale (connectivity lost)", "live"},
       [&](const All& all) {
         after_rows(2, 20)(all);
         after_rows(3, 40)(all);
       }},
      {"two farms broken, one OK, then the other",
       {"20:2103:" + broken("usfarm"), "20:2103:" + broken("usfarm.nj"),
        "40:2104:" + ok("usfarm.nj"), "60:2104:" + ok("usfarm")},
       {"connecting", "live", "stale (farm broken: usfarm)",
        "stale (farm broken: usfarm, usfarm.nj)", "stale (farm broken: usfarm)", "live"},
       [&](const All& all) {
         after_rows(3, 20)(all);
         after_rows(4, 40)(all);
         after_rows(5, 60)(all);
       }},
      {"an OK naming no farm ends every farm's pause",
       {"20:2103:" + broken("usfarm"), "20:2103:" + broken("usfarm.nj"),
        "40:2104:Market data farm connection is OK"},
       {"connecting", "live", "stale (farm broken: usfarm)",
        "stale (farm broken: usfarm, usfarm.nj)", "live"},
       after_rows(4, 40)},
      {"historical and security-definition farms change nothing",
       {"20:2105", "20:2157", "40:2106", "40:2158"},
       {"connecting", "live"},
       {}},
      {"a competing session pauses the tape, not the book",
       {"20:10197"},
       {"connecting", "live", "stale (competing session) [depth live, trades stale]", "live"},
       [&](const All& all) {
         after_rows(2, 20)(all);
         // The tape is live again with its next trade.
         EXPECT_TRUE(is_trade(all[next_data(all, nth_health(all, 3))]));
       }},
      {"316: the book recovers, the tape goes on",
       {"20:316"},
       {"connecting", "live", "recovering (depth halted) [depth recovering, trades live]", "live"},
       [&](const All& all) {
         after_rows(2, 20)(all);
         const std::size_t recovering = nth_health(all, 2);
         EXPECT_TRUE(is_reset(all[next_data(all, recovering)]));
         // Live with the first row of the new request, no sooner.
         const std::size_t live = nth_health(all, 3);
         EXPECT_EQ(depth_rows_in(all, recovering, live), 0u);
         EXPECT_TRUE(is_row(all[next_data(all, live)]));
       }},
      {"309: the book stops with TWS's words, the tape goes on",
       {"20:309"},
       {"connecting", "live",
        "stale (depth refused: TWS error 309: Max number (3) of market depth requests has been "
        "reached) [depth stopped, trades live]"},
       [&](const All& all) {
         after_rows(2, 20)(all);
         const auto end =
             find_from(all, 0, [](const auto& r) { return std::holds_alternative<StreamEnd>(r); });
         ASSERT_LT(end, all.size());
         EXPECT_EQ(std::get<StreamEnd>(all[end]).reason,
                   "TWS error 309: Max number (3) of market depth requests has been reached");
         EXPECT_EQ(depth_rows_in(all, end, all.size()), 0u);
         EXPECT_GT(
             std::count_if(all.begin() + static_cast<std::ptrdiff_t>(end), all.end(), is_trade), 3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--depth-rate", "200", "--trade-rate", "50"};
    for (const auto& n : c.notices) args.insert(args.end(), {"--notice", n});
    SimProcess sim(args);
    IoRunner runner;
    Records records(runner, options_for(sim.port()));
    ASSERT_TRUE(records.take_until([&](const All& all) {
      return health_of(all).size() >= c.health.size() && count_of<TradeUpdate>(all) > 20 &&
             depth_rows_in(all, 0, all.size()) + count_of<StreamEnd>(all) * 100 > 80;
    })) << sim.log();
    records.take_until([](const auto&) { return false; }, 200ms);
    EXPECT_EQ(described(records.all()), c.health) << sim.log();
    if (c.lands) c.lands(records.all());
  }
}

// 1101 is the end of 1100's pause (no 1102 follows): both streams are asked again, each
// recovering until its first data, and the book is live again at its first new row.
TEST(FeedSessionHealth, DataLostEndsThePauseAndTheStreamsComeBack) {
  SimProcess sim(
      {"--depth-rate", "200", "--trade-rate", "50", "--notice", "20:1100", "--notice", "40:1101"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until([](const All& all) {
    const auto h = health_of(all);
    return h.size() >= 5 && h.back().state == HealthState::Live && count_of<TradeUpdate>(all) > 30;
  })) << sim.log();
  const All& all = records.all();
  const auto texts = described(all);
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4),
            (std::vector<std::string>{"connecting", "live", "stale (connectivity lost)",
                                      "recovering (data lost)"}));
  // Between them, one stream is back before the other; never stale again.
  for (std::size_t i = 4; i + 1 < texts.size(); ++i) {
    EXPECT_EQ(texts[i].rfind("recovering (data lost) [", 0), 0u) << texts[i];
  }
  EXPECT_EQ(texts.back(), "live");
  EXPECT_EQ(depth_rows_in(all, 0, nth_health(all, 3)), 40u);
  const std::size_t reset = find_from(all, nth_health(all, 3), is_reset);
  const std::size_t first_row = find_from(all, reset, is_row);
  ASSERT_LT(first_row, all.size());
  // The health right before the first new row has the book live.
  std::size_t before = first_row;
  while (before > 0 && !is_health(all[before])) --before;
  EXPECT_EQ(std::get<Health>(all[before]).depth.state, HealthState::Live);
  EXPECT_EQ(depth_rows_in(all, before, first_row), 0u);
}

// TWS serves one tick-by-tick request per symbol per 15 s, and ignores one sooner without a
// word. After a 1101 about three seconds into the tape, the tape is asked again once 15 s since
// the first request are over, not before; meanwhile it is waiting, and the book is not held up.
TEST(FeedSessionHealth, TheTapeIsAskedAgainOnlyAfterThePacingInterval) {
  constexpr auto kPacing = 15s;
  // About ten rows of book at once, then ten a second: the 1101 comes some three seconds in.
  SimProcess sim(
      {"--depth-rate", "10", "--trade-rate", "50", "--tape-pacing", "15", "--notice", "40:1101"});
  IoRunner runner;
  auto options = options_for(sim.port());
  options.tape_pacing = kPacing;
  Records records(runner, options);
  const auto trades_back = [](const All& all) {
    const std::size_t waiting = find_from(all, 0, [](const auto& r) {
      const auto* h = std::get_if<Health>(&r);
      return h != nullptr && h->trades.state == HealthState::Waiting;
    });
    return waiting < all.size() && std::count_if(all.begin() + static_cast<std::ptrdiff_t>(waiting),
                                                 all.end(), is_trade) > 5;
  };
  ASSERT_TRUE(records.take_until(trades_back, 30s)) << sim.log();
  const All& all = records.all();
  const auto health = health_of(all);
  const auto first_live = std::find_if(
      health.begin(), health.end(), [](const Health& h) { return h.state == HealthState::Live; });
  ASSERT_NE(first_live, health.end());
  // Once the book is back, the tape's wait is the whole's.
  const auto waiting = std::find_if(health.begin(), health.end(), [](const Health& h) {
    return h.trades.state == HealthState::Waiting && h.depth.state == HealthState::Live;
  });
  ASSERT_NE(waiting, health.end());
  EXPECT_EQ(waiting->state, HealthState::Recovering);
  EXPECT_EQ(waiting->reason, waiting->trades.reason);
  EXPECT_EQ(waiting->trades.reason.rfind("tape resumes in ", 0), 0u) << waiting->trades.reason;
  EXPECT_GT(waiting->next_try, 0ms);
  const auto back = std::find_if(
      waiting, health.end(), [](const Health& h) { return h.trades.state == HealthState::Live; });
  ASSERT_NE(back, health.end());
  // Not before the interval since the first request (made as the session went live).
  EXPECT_GE(back->since - first_live->since, kPacing - 50ms);
  // The book came back while the tape waited.
  const std::size_t waiting_at =
      nth_health(all, static_cast<std::size_t>(waiting - health.begin()));
  const std::size_t back_at = nth_health(all, static_cast<std::size_t>(back - health.begin()));
  EXPECT_GT(depth_rows_in(all, waiting_at, back_at), 0u);
  records.stop();
  // The simulator served both requests: none came too soon to be ignored.
  const auto tick_requests = [&sim] {
    std::vector<nlohmann::json> out;
    const auto dump = sim.dump();
    if (!dump.contains("connections")) return out;
    for (const auto& connection : dump["connections"]) {
      for (const auto& tick : connection["ticks"]) out.push_back(tick);
    }
    return out;
  };
  std::vector<nlohmann::json> requests;
  for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    requests = tick_requests();
    if (requests.size() >= 2) break;
  }
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_FALSE(r.value("paced", true)) << r.dump();
}

// A peer that goes silent (the socket stays open) is stale within 3 s of its last byte, with the
// heartbeat's default timing, and lost 5 s later; a new connection follows.
TEST(FeedSessionHealth, SilenceIsStaleWithinThreeSeconds) {
  SimProcess sim({"--go-silent-after", "60", "--depth-rate", "100", "--trade-rate", "0"});
  IoRunner runner;
  auto options = options_for(sim.port());
  options.connect = {};
  Records records(runner, options);
  ASSERT_TRUE(records.take_until(
      [](const All& all) {
        const auto h = health_of(all);
        return std::count_if(h.begin(), h.end(),
                             [](const Health& x) { return x.state == HealthState::Live; }) >= 2;
      },
      20s))
      << sim.log();
  const All& all = records.all();
  EXPECT_EQ(described(all)[2], "stale (heartbeat late)");
  const std::size_t stale = nth_health(all, 2);
  const std::size_t lost = nth_health(all, 3);
  EXPECT_TRUE(is_state(all[lost], HealthState::Recovering));
  std::size_t last_row = stale;
  while (last_row > 0 && !is_row(all[last_row])) --last_row;
  const auto quiet = records.arrived()[stale] - records.arrived()[last_row];
  const auto gone = records.arrived()[lost] - records.arrived()[last_row];
  std::printf("last byte -> stale %.0f ms, -> recovering %.0f ms\n",
              std::chrono::duration<double, std::milli>(quiet).count(),
              std::chrono::duration<double, std::milli>(gone).count());
  EXPECT_GE(quiet, 2900ms);
  EXPECT_LE(quiet, 3400ms);
  EXPECT_GE(gone, 7900ms);
  EXPECT_LE(gone, 8600ms);
}

// A quiet market (no rows after the book, no trades) answers the heartbeat: it stays live.
TEST(FeedSessionHealth, AQuietMarketThatAnswersStaysLive) {
  SimProcess sim({"--depth-rate", "0", "--trade-rate", "0"});
  IoRunner runner;
  auto options = options_for(sim.port());
  options.connect = {};
  Records records(runner, options);
  // 30 s, and so a dozen probes of the heartbeat answered.
  records.take_until([](const auto&) { return false; }, 30s);
  EXPECT_EQ(described(records.all()), (std::vector<std::string>{"connecting", "live"}))
      << sim.log();
  EXPECT_GT(count_of<book::DepthUpdate>(records.all()), 0u);
}

// Halted again and again without a row, the book waits longer before it is asked again; while it
// waits the session still watches the connection: a loss is recovering at once, and the
// reconnection comes as soon as TWS is back, not after the wait.
TEST(FeedSessionHealth, AHaltsWaitDoesNotBlindTheSession) {
  LogCapture log;
  const std::string port = std::to_string(test_support::unused_port());
  std::optional<SimProcess> sim;
  sim.emplace(
      std::vector<std::string>{"--port", port, "--halt-depth-first", "3", "--trade-rate", "50"});
  IoRunner runner;
  auto options = options_for(sim->port());
  options.backoff = {300ms, 10s};
  Records records(runner, options);
  // Halted at once three times: asked again at once, after 0.3 s, then to wait 10 s.
  ASSERT_TRUE(
      log.wait_for("Market depth for ABAT asked for again in 10 s (halted 3 times without data)"))
      << log.text();
  EXPECT_EQ(
      log.count("Market depth for ABAT asked for again in 0.3 s (halted 2 times without data)"), 1u)
      << log.text();
  ASSERT_TRUE(records.take_until([](const All& all) {
    const auto t = described(all);
    return std::find(t.begin(), t.end(),
                     "recovering (depth halted) [depth recovering, trades live]") != t.end();
  })) << log.text();
  const std::size_t before = records.all().size();
  const auto killed = Clock::now();
  sim.reset();  // TWS goes away in the middle of the wait...
  ASSERT_TRUE(records.take_until(
      [&](const All& all) {
        return find_from(all, before, [](const auto& r) {
                 return is_state(r, HealthState::Recovering);
               }) < all.size();
      },
      5s));
  const std::size_t lost = find_from(
      records.all(), before, [](const auto& r) { return is_state(r, HealthState::Recovering); });
  EXPECT_EQ(std::get<Health>(records.all()[lost]).reason, "reconnecting in 0.3 s (attempt 1)");
  EXPECT_LT(records.arrived()[lost] - killed, 1s);
  sim.emplace(std::vector<std::string>{"--port", port, "--trade-rate", "50"});  // ...and comes back
  const auto back = Clock::now();
  ASSERT_TRUE(records.take_until(
      [&](const All& all) {
        const auto h = health_of(all);
        return h.back().state == HealthState::Live && depth_rows_in(all, lost, all.size()) > 0;
      },
      8s))
      << log.text();
  EXPECT_LT(records.arrived().back() - back, 3s);
}

// Halts with rows between them are not a server that keeps refusing: each is asked again at once.
TEST(FeedSessionHealth, HaltsWithRowsBetweenThemDoNotWait) {
  LogCapture log;
  SimProcess sim({"--end-depth-after", "20", "--depth-rate", "400", "--trade-rate", "0"});
  IoRunner runner;
  auto options = options_for(sim.port());
  options.backoff = {2s};
  Records records(runner, options);
  ASSERT_TRUE(records.take_until([](const All& all) { return count_of<DepthReset>(all) >= 6; }, 5s))
      << log.text();
  EXPECT_EQ(log.count("Market depth for ABAT asked for again in"), 0u) << log.text();
}

// A peer that sends a notice in a loop gets a few lines, not one a notice: connection-wide
// notices and those of a request alike; the data goes on.
TEST(FeedSessionHealth, ANoticeFloodLogsAFewLines) {
  LogCapture log;
  SimProcess sim({"--notice", "5:2119:Market data farm is connecting:usfarm", "--notice", "5:2152",
                  "--notice-repeat", "5000", "--depth-rate", "200"});
  IoRunner runner;
  Records records(runner, options_for(sim.port()));
  ASSERT_TRUE(records.take_until([](const All& all) {
    return count_of<book::DepthUpdate>(all) > 100;
  })) << sim.log();
  // Five as they come, the sixth saying it repeats, then nothing for 10 s.
  for (const char* prefix : {"TWS notice 2119: ", "Depth notice for ABAT: "}) {
    SCOPED_TRACE(prefix);
    const auto lines = log.starting_with(prefix);
    ASSERT_EQ(lines.size(), 6u) << log.text().substr(0, 4000);
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(lines[i].text.find("(repeated"), std::string::npos);
    EXPECT_NE(lines[5].text.find(" (repeated 6 times in the last 10 s)"), std::string::npos)
        << lines[5].text;
  }
  EXPECT_EQ(described(records.all()), (std::vector<std::string>{"connecting", "live"}));
}

// More depth rows are a new depth request on the same connection, alone: its cancel first, a
// reset, the new book; the tape, the company and the health go on untouched.
TEST(FeedSessionHealth, MoreRowsAskTheDepthAloneAgain) {
  SimProcess sim({"--depth-rate", "100", "--trade-rate", "50"});
  IoRunner runner;
  SessionControl control;
  auto receiver = start_session(runner.executor(), options_for(sim.port()), &control);
  All all;
  const auto take_until = [&](const std::function<bool()>& done) {
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
      receiver.try_receive_all(all);
      if (done()) return true;
    }
    return false;
  };
  ASSERT_TRUE(take_until(
      [&] { return count_of<book::DepthUpdate>(all) > 30 && count_of<CompanyInfo>(all) == 1; }));
  const std::size_t before = all.size();
  control.set_depth_rows(12);
  ASSERT_TRUE(take_until([&] {
    const std::size_t reset = find_from(all, before, is_reset);
    return reset < all.size() && depth_rows_in(all, reset, all.size()) > 40 &&
           count_of<TradeUpdate>(All(all.begin() + static_cast<std::ptrdiff_t>(reset), all.end())) >
               5;
  })) << sim.log();
  const std::size_t reset = find_from(all, before, is_reset);
  int deepest = 0;
  for (std::size_t i = reset; i < all.size(); ++i) {
    if (const auto* u = std::get_if<book::DepthUpdate>(&all[i]))
      deepest = std::max(deepest, u->position);
  }
  EXPECT_GT(deepest, 4);
  EXPECT_LT(deepest, 12);
  EXPECT_EQ(count_of<DepthReset>(all), 1u);
  EXPECT_EQ(count_of<CompanyInfo>(all), 1u);
  EXPECT_EQ(described(all), (std::vector<std::string>{"connecting", "live"}));
  { auto leaving = std::move(receiver); }
  // One connection, one tape request, two depth requests: the first cancelled.
  nlohmann::json dump;
  for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(20ms)) {
    dump = sim.dump();
    if (dump.contains("connections") && !dump["connections"].empty() &&
        dump["connections"][0]["depth"].size() == 2 &&
        dump["connections"][0]["depth"][1]["state"] != "active") {
      break;
    }
  }
  ASSERT_EQ(dump["connections"].size(), 1u) << dump.dump(1);
  const auto& connection = dump["connections"][0];
  EXPECT_EQ(connection["ticks"].size(), 1u);
  ASSERT_EQ(connection["depth"].size(), 2u);
  EXPECT_EQ(connection["depth"][0]["state"], "cancelled");
}

// A request the protocol cannot carry (a symbol that is not printable ASCII) is that request's
// failure, not a lost connection: the session ends at once with the encoder's words, and never
// reconnects.
TEST(FeedSessionHealth, ARequestThatCannotBeEncodedFailsAtOnce) {
  LogCapture log;
  SimProcess sim;
  IoRunner runner;
  auto options = options_for(sim.port());
  options.symbol = "AB\xC3\x89";
  Records records(runner, options);
  ASSERT_TRUE(records.finished());
  const auto health = health_of(records.all());
  ASSERT_FALSE(health.empty());
  EXPECT_EQ(health.back().state, HealthState::Stopped);
  EXPECT_NE(health.back().reason.find("REQ_TICK_BY_TICK_DATA"), std::string::npos)
      << health.back().reason;
  // Both requests, each with its own end and the encoder's words.
  std::vector<std::string> ends;
  for (const auto& r : records.all()) {
    if (const auto* end = std::get_if<StreamEnd>(&r)) ends.push_back(end->reason);
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NE(ends[0].find("REQ_MKT_DEPTH"), std::string::npos) << ends[0];
  EXPECT_EQ(log.count("Reconnecting to IBKR"), 0u) << log.text();
}

// Older TWS versions send a frame or so ahead of the 2-field handshake reply: skipped, up to a
// bound; a peer that sends more is no TWS.
TEST(FeedSessionHealth, FramesBeforeTheHandshakeReplyAreSkippedUpToABound) {
  const struct {
    const char* frames;
    bool live;
  } cases[] = {{"1", true}, {"16", true}, {"17", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    SimProcess sim({"--frames-before-handshake", c.frames});
    IoRunner runner;
    Records records(runner, options_for(sim.port()));
    ASSERT_TRUE(records.take_until([](const All& all) {
      const auto h = health_of(all);
      return !h.empty() && h.back().state != HealthState::Connecting;
    }));
    const auto h = health_of(records.all());
    EXPECT_EQ(h.back().state, c.live ? HealthState::Live : HealthState::Stopped) << h.back().reason;
    if (!c.live) {
      EXPECT_NE(h.back().reason.find("sent 17 frames"), std::string::npos) << h.back().reason;
    }
  }
}

}  // namespace
}  // namespace varnel::feed
