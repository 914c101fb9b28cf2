#include "replay.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <variant>

#include "replies.hpp"
#include "server_shared.hpp"
#include "session.hpp"
#include "session_detail.hpp"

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
    if (auto s = weak.lock(); s && s->has_streams()) out.push_back(std::move(s));
  }
  return out;
}

// The notice that caused a pause the recording shows, and the one that ended it.
struct PauseNotice {
  std::string_view reason;
  int code;
  std::string_view text;
  int end_code;  // 0: ended by the next trade, not by a notice
  std::string_view end_text;
};
constexpr PauseNotice kPauseNotices[] = {
    {"connectivity lost", code::kConnectivityLost, text::kConnectivityLost,
     code::kConnectivityRestored, text::kConnectivityRestored},
    {"farm broken", code::kMarketDataFarmBroken, text::kMarketDataFarmBroken,
     code::kMarketDataFarmOk, text::kMarketDataFarmOk},
    {"competing session", code::kCompetingSession, text::kCompetingSession, 0, {}},
};

}  // namespace

Replay::Replay(asio::io_context& io, ReplayPlan plan, ReplayOptions options)
    : plan_(std::move(plan)),
      options_(std::move(options)),
      book_(plan_.start_book),
      start_(io),
      pace_(io) {
  arm_forever(start_);
}

void Replay::start(const std::shared_ptr<ServerShared>& shared) {
  asio::co_spawn(start_.get_executor(), run(shared),
                 [](std::exception_ptr e) { log_exception(e, "replay"); });
}

void Replay::stop() {
  stopped_ = true;
  start_.cancel();
  pace_.cancel();
  if (reader_) reader_->cancel();
}

void Replay::joined(bool both) {
  if (go_) return;
  if (both) {
    go_ = true;
    start_.cancel();
  } else if (!armed_) {
    armed_ = true;
    start_.expires_after(kStartGrace);
  }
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
    co_await wait(start_);
    if (stopped_ || shared.stopping) co_return false;
    if (Clock::now() >= start_.expiry()) go_ = true;
  }
  co_return true;
}

awaitable<bool> Replay::pass(ServerShared& shared, bool again) {
  const auto stopped = [&] { return stopped_ || shared.stopping; };
  try {
    reader_ = std::make_unique<ReplayReader>(start_.get_executor(), plan_.path, plan_.start);
    if (again) {
      // The book starts over: the clients empty theirs (317) and get the starting book.
      book_ = plan_.start_book;
      for (auto& s : connections(shared)) s->replay_restart(book_);
    }
    RecordBatch batch = co_await reader_->next();
    std::size_t next = 0;
    const auto t0 = Clock::now();
    const auto due = [&](std::int64_t received_us) {
      // In double, and at most a year ahead: a file's times may be anything.
      constexpr double kYear = 365.0 * 86400.0;
      const double s = std::clamp(
          (static_cast<double>(received_us) - static_cast<double>(plan_.first_us)) / 1e6 /
              options_.speed,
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
      for (auto& s : to) co_await s->wait_for_room();
      if (stopped()) co_return false;
      to = connections(shared);
      for (int n = 0; next < batch.records.size() && n < kBatch; ++n) {
        dispatch(to, batch.records[next++]);
        if (next < batch.records.size() && options_.speed > 0 &&
            due(batch.records[next].received_us) > Clock::now()) {
          break;
        }
      }
      co_await asio::post(start_.get_executor(), asio::use_awaitable);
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
  std::visit(
      Overloaded{
          [&](const book::DepthUpdate& u) {
            book_.apply_update(u);
            for (auto& s : to) s->replay_row(u);
          },
          [&](const feed::DepthReset&) {
            book_.clear();
            for (auto& s : to) s->replay_reset();
          },
          [&](const feed::TradeUpdate& t) {
            const auto unix_s = trade_unix_seconds(t.time, record.received_us);
            for (auto& s : to) s->replay_trade(unix_s, t);
          },
          [&](const recording::HealthChange& h) {
            if (h.state == feed::HealthState::Stale) {
              for (const auto& p : kPauseNotices) {
                if (p.reason != h.reason) continue;
                for (auto& s : to) s->replay_notice(p.code, p.text, p.end_code == 0);
                pauses_.push_back(p.code);
              }
            } else if (h.state == feed::HealthState::Live) {
              for (const int code : pauses_) {
                for (const auto& p : kPauseNotices) {
                  if (p.code != code || p.end_code == 0) continue;
                  for (auto& s : to) s->replay_notice(p.end_code, p.end_text, false);
                }
              }
              pauses_.clear();
            }
            // Connecting, recovering and stopped are the client's own doing: nothing to send.
          },
          [](const recording::Company&) {},      // answered to contract-details requests
          [](const recording::StreamEnded&) {},  // a refusal of the recording client's own
      },
      record.entry);
}

}  // namespace varnel::sim
