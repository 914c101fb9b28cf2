#include "replay/replay.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "server/server_shared.hpp"
#include "session/detail.hpp"
#include "session/replies.hpp"
#include "session/session.hpp"

namespace varnel::sim {
namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using namespace detail;

namespace {

// Records sent between two looks at the clock, the connections' room and the other work.
constexpr int kBatch = 512;
// Without a client that has both streams, the timeline starts this long after the first stream.
constexpr auto kStartGrace = std::chrono::seconds(1);

std::vector<std::shared_ptr<Session>> connections(ServerShared& shared) {
  std::vector<std::shared_ptr<Session>> out;
  for (const auto& weak : shared.sessions) {
    if (auto s = weak.lock(); s && s->replay().has_streams()) out.push_back(std::move(s));
  }
  return out;
}

// The notices in effect that a recorded health names: connectivity lost (1100), each broken
// farm (2103 with its name: "farm broken: usfarm, usfarm.nj"), a competing session (10197 on the
// tape). What the recording client did itself (heartbeat, recovery, pacing) sends nothing.
std::vector<Replay::Pause> pauses_named(const recording::HealthChange& h) {
  std::vector<Replay::Pause> out;
  const std::string_view reason = h.reason;
  if (reason == "connectivity lost") out.push_back({code::kConnectivityLost, {}});
  if (reason == "competing session") out.push_back({code::kCompetingSession, {}});
  constexpr std::string_view kFarm = "farm broken";
  if (reason.starts_with(kFarm)) {
    std::string_view names = reason.substr(kFarm.size());
    if (!names.starts_with(": ")) {
      out.push_back({code::kMarketDataFarmBroken, {}});
      return out;
    }
    names.remove_prefix(2);
    while (!names.empty()) {
      const auto comma = names.find(", ");
      out.push_back({code::kMarketDataFarmBroken, std::string(names.substr(0, comma))});
      names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 2);
    }
  }
  return out;
}

// The notice that starts a pause, and the one that ends it (nothing: the next trade ends it).
std::pair<int, std::string> start_of(const Replay::Pause& p) {
  switch (p.code) {
    case code::kConnectivityLost:
      return {p.code, std::string(text::kConnectivityLost)};
    case code::kMarketDataFarmBroken:
      return {p.code,
              "Market data farm connection is broken:" + (p.farm.empty() ? "usfarm" : p.farm)};
    default:
      return {code::kCompetingSession, std::string(text::kCompetingSession)};
  }
}
std::optional<std::pair<int, std::string>> end_of(const Replay::Pause& p) {
  switch (p.code) {
    case code::kConnectivityLost:
      return std::pair{code::kConnectivityRestored, std::string(text::kConnectivityRestored)};
    case code::kMarketDataFarmBroken:
      return std::pair{code::kMarketDataFarmOk,
                       "Market data farm connection is OK:" + (p.farm.empty() ? "usfarm" : p.farm)};
    default:
      return std::nullopt;
  }
}

}  // namespace

Replay::Replay(asio::io_context& io, ReplayPlan plan, ReplayOptions options)
    : plan_(std::move(plan)),
      options_(std::move(options)),
      book_(plan_.start_book),
      start_(io.get_executor()),
      grace_(io),
      pace_(io) {}

void Replay::start(const std::shared_ptr<ServerShared>& shared) {
  asio::co_spawn(pace_.get_executor(), run(shared),
                 [](std::exception_ptr e) { log_exception(e, "replay"); });
}

void Replay::stop() {
  stopped_ = true;
  start_.notify();
  grace_.cancel();
  pace_.cancel();
  if (reader_) reader_->cancel();
}

void Replay::joined(bool both) {
  if (go_) return;
  if (both) {
    go_ = true;
    grace_.cancel();
  } else if (!armed_) {
    armed_ = true;
    grace_.expires_after(kStartGrace);
  } else {
    return;
  }
  start_.notify();
}

awaitable<void> Replay::run(std::shared_ptr<ServerShared> shared) {
  Replay& self = *shared->replay;
  if (!co_await self.wait_for_start(*shared)) co_return;
  spdlog::info("replay of {} starts: {} records{}", self.plan_.path, self.plan_.records,
               self.options_.speed > 0 ? "" : " as fast as the clients take them");
  for (bool again = false;; again = true) {
    if (!co_await self.pass(*shared, again)) co_return;
    if (!self.options_.loop) break;
  }
  spdlog::info("replay of {} ended; the book stays as it stood at the end", self.plan_.path);
}

awaitable<bool> Replay::wait_for_start(ServerShared& shared) {
  while (!go_) {
    if (armed_) {
      co_await wait(grace_);
    } else {
      co_await start_.wait();
    }
    if (stopped_ || shared.stopping) co_return false;
    if (armed_ && Clock::now() >= grace_.expiry()) go_ = true;
  }
  co_return true;
}

awaitable<bool> Replay::pass(ServerShared& shared, bool again) {
  const auto stopped = [&] { return stopped_ || shared.stopping; };
  try {
    reader_ = std::make_unique<ReplayReader>(pace_.get_executor(), plan_.path, plan_.start);
    if (again) {
      // The book starts over: the clients empty theirs (317) and get the starting book.
      book_ = plan_.start_book;
      for (auto& s : connections(shared)) s->replay().restart(book_);
    }
    RecordBatch batch = co_await reader_->next();
    std::size_t next = 0;
    const auto t0 = Clock::now();
    const auto due = [&](std::int64_t received_us) {
      // In double, and at most a year ahead: a file's times may be anything.
      constexpr double kYear = 365.0 * 86400.0;
      const double s =
          std::clamp((static_cast<double>(received_us) - static_cast<double>(plan_.first_us)) /
                         1e6 / options_.speed,
                     0.0, kYear);
      return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    for (;;) {
      if (stopped()) co_return false;
      if (next == batch.records.size()) {
        if (!batch.error.empty()) {
          // Read whole before the port opened; it changed since.
          spdlog::error("replay stopped: {}", batch.error);
          co_return false;
        }
        if (batch.end) break;
        batch = co_await reader_->next();
        next = 0;
        continue;
      }
      if (options_.speed > 0 && due(batch.records[next].received_us) > Clock::now()) {
        pace_.expires_at(due(batch.records[next].received_us));
        co_await wait(pace_);
        if (stopped()) co_return false;
      }
      // Nothing is dropped: every connection with a stream has room before the batch goes.
      auto to = connections(shared);
      for (auto& s : to) co_await s->replay().wait_for_room();
      if (stopped()) co_return false;
      to = connections(shared);
      for (int n = 0; next < batch.records.size() && n < kBatch; ++n) {
        dispatch(to, batch.records[next++]);
        if (next < batch.records.size() && options_.speed > 0 &&
            due(batch.records[next].received_us) > Clock::now()) {
          break;
        }
      }
      co_await asio::post(pace_.get_executor(), asio::use_awaitable);
    }
    reader_.reset();  // read to its end: its thread is done
    co_return true;
  } catch (const std::exception& e) {
    spdlog::error("replay stopped: {}", e.what());
    co_return false;
  }
}

void Replay::dispatch(const std::vector<std::shared_ptr<Session>>& to,
                      const recording::Record& record) {
  std::visit(Overloaded{
                 [&](const book::DepthUpdate& u) {
                   book_.apply_update(u);
                   for (auto& s : to) s->replay().row(u);
                 },
                 [&](const feed::DepthReset&) {
                   book_.clear();
                   for (auto& s : to) s->replay().reset();
                 },
                 [&](const feed::TradeUpdate& t) {
                   const auto unix_s = trade_unix_seconds(t.time, record.received_us);
                   for (auto& s : to) s->replay().trade(unix_s, t);
                 },
                 [&](const recording::HealthChange& h) {
                   // Live ends every pause; stale says which are in effect (a farm that came back
                   // leaves the others named); the client's own states change nothing.
                   std::vector<Pause> now;
                   if (h.state == feed::HealthState::Stale) {
                     now = pauses_named(h);
                   } else if (h.state != feed::HealthState::Live) {
                     return;
                   }
                   for (const Pause& p : pauses_) {
                     if (std::find(now.begin(), now.end(), p) != now.end()) continue;
                     if (const auto end = end_of(p)) {
                       for (auto& s : to) s->replay().notice(end->first, end->second, false);
                     }
                   }
                   for (const Pause& p : now) {
                     if (std::find(pauses_.begin(), pauses_.end(), p) != pauses_.end()) continue;
                     const auto [code, text] = start_of(p);
                     for (auto& s : to)
                       s->replay().notice(code, text, code == code::kCompetingSession);
                   }
                   pauses_ = std::move(now);
                 },
                 [](const recording::Company&) {},      // answered to contract-details requests
                 [](const recording::StreamEnded&) {},  // a refusal of the recording client's own
             },
             record.entry);
}

}  // namespace varnel::sim
