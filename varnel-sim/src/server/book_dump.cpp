/*
 * Keeps a record for each connection of what was sent on it, and writes them all out as one JSON
 * document. add_connection() returns a record shared with the caller, who fills it in; BookDump
 * holds its own reference, so a closed connection still shows up in later dumps. write() builds
 * the whole document again through to_json() each time and swaps it in by a rename.
 */
#include "server/book_dump.hpp"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace varnel::sim {
namespace {

// Rows are keyed by position, as "0", "1" and so on. ordered_json keeps the order of insertion, so
// "10" comes after "9" and not after "1". Starting from object() makes an empty side {} and not
// null.
nlohmann::ordered_json side_json(const std::vector<Quote>& rows) {
  nlohmann::ordered_json side = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    side[std::to_string(i)] = {{"market_maker", rows[i].market_maker},
                               {"price", to_price(rows[i].price_cents)},
                               {"size", rows[i].size}};
  }
  return side;
}

}  // namespace

std::string_view to_string(StreamState state) {
  switch (state) {
    case StreamState::Active:
      return "active";
    case StreamState::Cancelled:
      return "cancelled";
    case StreamState::Ended:
      return "ended";
    case StreamState::Disconnected:
      return "disconnected";
  }
  // Reached just for a value outside the enumerators. Without a default case, compilers can warn
  // when a new state is missing above.
  return "unknown";
}

std::shared_ptr<ConnectionRecord> BookDump::add_connection(std::int32_t client_id,
                                                           int server_version) {
  auto record = std::make_shared<ConnectionRecord>();
  // Numbered from the size before the insertion: the first record gets 0 + 1 = 1. Records are not
  // removed, so a number is not given out twice.
  record->connection = static_cast<int>(connections_.size()) + 1;
  record->client_id = client_id;
  record->server_version = server_version;
  connections_.push_back(record);
  return record;
}

nlohmann::ordered_json BookDump::to_json() const {
  nlohmann::ordered_json doc;
  doc["seed"] = seed_;
  // The arrays are created explicitly, here and below, so that a list without entries is written
  // as [] and not as null.
  doc["connections"] = nlohmann::ordered_json::array();
  for (const auto& c : connections_) {
    nlohmann::ordered_json conn{{"connection", c->connection},
                                {"client_id", c->client_id},
                                {"server_version", c->server_version},
                                {"open", c->open}};
    conn["depth"] = nlohmann::ordered_json::array();
    for (const auto& d : c->depth) {
      conn["depth"].push_back({{"req_id", d->req_id},
                               {"symbol", d->symbol},
                               {"smart_depth", d->smart},
                               {"num_rows", d->model.num_rows()},
                               {"rows_sent", d->rows_sent},
                               {"resets", d->resets},
                               {"state", to_string(d->state)},
                               {"bids", side_json(d->model.rows(Side::Bid))},
                               {"asks", side_json(d->model.rows(Side::Ask))}});
    }
    conn["ticks"] = nlohmann::ordered_json::array();
    for (const auto& t : c->ticks) {
      nlohmann::ordered_json ticks = nlohmann::ordered_json::array();
      for (const auto& k : t->ticks) {
        ticks.push_back({{"time", k.time},
                         {"price", to_price(k.price_cents)},
                         {"size", k.size},
                         {"exchange", k.exchange},
                         {"past_limit", k.past_limit},
                         {"unreported", k.unreported},
                         {"special_conditions", k.special_conditions}});
      }
      conn["ticks"].push_back({{"req_id", t->req_id},
                               {"symbol", t->symbol},
                               {"tick_type", t->tick_type},
                               {"paced", t->paced},
                               {"ticks_sent", t->ticks_sent},
                               {"state", to_string(t->state)},
                               {"ticks", std::move(ticks)}});
    }
    conn["contracts"] = nlohmann::ordered_json::array();
    for (const auto& k : c->contracts) {
      conn["contracts"].push_back({{"req_id", k.req_id},
                                   {"symbol", k.symbol},
                                   {"long_name", k.info.long_name},
                                   {"industry", k.info.industry},
                                   {"category", k.info.category},
                                   {"con_id", k.info.con_id}});
    }
    doc["connections"].push_back(std::move(conn));
  }
  return doc;
}

void BookDump::write() const {
  if (path_.empty()) return;
  const std::string tmp = path_ + ".tmp";
  {
    // The inner scope closes the file before the rename, so the temporary is complete when it
    // takes the real name.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // Symbols come from the peer and may hold any bytes.
    out << to_json().dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    // Pushes the buffered bytes out now, so that a failed write, such as on a full disk, shows in
    // the test below. The previous dump is then left as it was.
    out.flush();
    if (!out) {
      spdlog::error("Cannot write the book dump {}", tmp);
      return;
    }
  }
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
    spdlog::error("Cannot rename the book dump {} to {}: {}", tmp, path_, std::strerror(errno));
  }
}

}  // namespace varnel::sim
