// The whole backend against varnel-sim: connects through the supervisor, lets the feed pump drain
// a depth flood (or a quiet market), and prints one JSON line with records applied per second,
// frames per second, CPU seconds per million records and peak memory.
//   backend_flood_probe PORT flood ROWS | quiet [SECONDS]
// With VARNEL_PROBE_RECORD=FILE in the environment the backend records into FILE (--record).

#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "commands.hpp"
#include "messages.hpp"
#include "runtime/runtime.hpp"
#include "supervisor.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what the page would receive; keeps no payloads.
class CountingPort : public varnel_gui::ShellPort {
 public:
  bool try_emit(std::string_view event, varnel_gui::JsonText& json,
                std::function<void()>) override {
    emit(event, std::move(json));
    return true;
  }
  void emit_latest(std::string_view event, varnel_gui::JsonText json) override {
    emit(event, std::move(json));
  }
  void emit(std::string_view event, varnel_gui::JsonText) override {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (event == varnel_gui::kDepthUpdateEvent) {
      if (frames_ == 0) first_frame_ = now;
      last_frame_ = now;
      ++frames_;
    } else if (event == varnel_gui::kConnectionStatusEvent) {
      ++statuses_;
    }
  }
  void set_title(std::string) override {}
  void set_always_on_top(bool, Done done) override { done(std::nullopt); }
  void close_window(Done done) override { done(std::nullopt); }

  int statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::uint64_t frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  double frame_span() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(last_frame_ - first_frame_).count();
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t frames_ = 0;
  int statuses_ = 0;
  Clock::time_point first_frame_{};
  Clock::time_point last_frame_{};
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The rows the book has taken so far, read on the supervisor's strand.
std::uint64_t applied(varnel_gui::Supervisor& supervisor) {
  std::promise<std::uint64_t> count;
  auto answer = count.get_future();
  supervisor.inspect(
      [&](const varnel_gui::Inspection& seen) { count.set_value(seen.update_count); }, false);
  return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: backend_flood_probe PORT flood ROWS | quiet [SECONDS]\n");
    return 2;
  }
  spdlog::set_level(spdlog::level::err);  // standard output carries the one result line
  const std::string mode = argv[2];
  const double seconds = mode == "quiet" && argc > 3 ? std::stod(argv[3]) : 5.0;
  const std::uint64_t flood_rows = mode == "flood" && argc > 3 ? std::stoull(argv[3]) : 0;
  varnel::config::Args args;
  args.port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  args.depth = 50;
  args.ibkr_rows = 50;
  if (const char* record = std::getenv("VARNEL_PROBE_RECORD")) args.record = record;

  varnel_gui::runtime::Runtime runtime(2);
  auto port = std::make_shared<CountingPort>();
  auto supervisor = std::make_shared<varnel_gui::Supervisor>(runtime.executor(), args, port);
  supervisor->start();
  std::promise<std::string> started;
  varnel_gui::CommandArgs symbol;
  symbol.set("symbol", "ABAT");
  varnel_gui::route_command("connect", symbol,
                            varnel_gui::Reply("connect",
                                              [&](bool ok, std::string text) {
                                                started.set_value(ok ? std::string() : text);
                                              }),
                            *supervisor);
  if (const auto error = started.get_future().get(); !error.empty()) {
    std::fprintf(stderr, "backend_flood_probe: %s\n", error.c_str());
    return 1;
  }
  if (mode == "flood") {
    // The clock starts at the first applied row: the simulator encodes the whole flood before it
    // sends any, and that time is not the backend's.
    const auto limit = Clock::now() + std::chrono::seconds(120);
    while (applied(*supervisor) == 0 && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  const double cpu_start = cpu_seconds();
  const auto start = Clock::now();
  const std::uint64_t applied_start = applied(*supervisor);

  if (mode == "flood") {
    // Until the book holds the whole flood (its stream then stays open and quiet).
    while (applied(*supervisor) < flood_rows && Clock::now() - start < std::chrono::seconds(120)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  const std::uint64_t records = applied(*supervisor) - applied_start;

  std::promise<void> closed;
  supervisor->close([&] { closed.set_value(); });
  closed.get_future().wait();
  supervisor->finish();
  runtime.stop(std::chrono::seconds(3));

  const double frame_rate =
      port->frame_span() > 0 ? static_cast<double>(port->frames() - 1) / port->frame_span() : 0.0;
  std::printf(
      "{\"mode\":\"%s\",\"records\":%llu,\"seconds\":%.3f,\"records_per_s\":%.0f,\"frames\":%llu,"
      "\"frames_per_s\":%.2f,\"cpu_s\":%.3f,\"cpu_s_per_million\":%.3f,\"cpu_share\":%.4f,"
      "\"peak_rss_mib\":%.1f}\n",
      mode.c_str(), static_cast<unsigned long long>(records), wall,
      static_cast<double>(records) / wall, static_cast<unsigned long long>(port->frames()),
      frame_rate, cpu, records > 0 ? cpu / (static_cast<double>(records) / 1e6) : 0.0, cpu / wall,
      static_cast<double>(peak_rss_kib()) / 1024.0);
  return 0;
}
