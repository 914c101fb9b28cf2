#include "server/server_shared.hpp"

#include "replay/replay.hpp"

namespace varnel::sim {

ServerShared::ServerShared(boost::asio::io_context& io, SimOptions o)
    : options(std::move(o)),
      venues(depth_venues(options.faults.long_names, options.faults.market_maker)),
      ids(options.faults.taken_client_ids, options.faults.taken_first_ids),
      dump(options.dump_book, options.seed),
      acceptor(io),
      restart_timer(io),
      dump_timer_(io) {
  if (options.replay.active()) {
    replay = std::make_unique<Replay>(io, plan_replay(options.replay), options.replay);
  }
}

ServerShared::~ServerShared() = default;

void ServerShared::dump_soon() {
  if (options.dump_book.empty() || dump_due_ || stopping) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_dump_ >= kDumpInterval) {
    dump_now();
    return;
  }
  dump_due_ = true;
  dump_timer_.expires_at(last_dump_ + kDumpInterval);
  dump_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || !self->dump_due_) return;
    self->dump_now();
  });
}

void ServerShared::dump_now() {
  if (dump_due_) {
    dump_due_ = false;
    dump_timer_.cancel();
  }
  if (options.dump_book.empty()) return;
  dump.write();
  last_dump_ = std::chrono::steady_clock::now();
  dump_writes.fetch_add(1, std::memory_order_relaxed);
}

void ServerShared::note_queued(std::size_t bytes) {
  if (bytes > peak_queued.load(std::memory_order_relaxed)) {
    peak_queued.store(bytes, std::memory_order_relaxed);
  }
}

}  // namespace varnel::sim
