#pragma once
// Helpers of the stream tests: connect to a simulator, find its streams, compare books.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "varnel/book/ordelle.hpp"
#include "varnel/config/args.hpp"
#include "varnel/feed/connect.hpp"

namespace varnel::ibkr::test {

inline config::Args local_args(std::uint16_t port, std::int32_t client_id = 1100) {
  config::Args args;
  args.host = "127.0.0.1";
  args.port = port;
  args.client_id = client_id;
  return args;
}

// The connected client, or an exception naming the error (the caller's test fails).
inline boost::asio::awaitable<std::shared_ptr<Client>> must_connect(std::uint16_t port) {
  const auto args = local_args(port);
  auto client = co_await feed::connect(args);
  if (!client) throw std::runtime_error("connect failed: " + client.error().message());
  co_return std::move(*client);
}

// The simulator's entry for the `nth` stream (from 0, in the order of the connections and of
// the requests on each) of `section` ("depth" or "ticks") for `symbol`.
inline nlohmann::json stream_entry(const nlohmann::json& dump, const std::string& section,
                                   const std::string& symbol, std::size_t nth = 0) {
  if (!dump.contains("connections")) return nullptr;
  for (const auto& connection : dump["connections"]) {
    for (const auto& entry : connection[section]) {
      if (entry["symbol"] == symbol && nth-- == 0) return entry;
    }
  }
  return nullptr;
}

// The entry once the simulator has written its end (its state is no longer "active"): the dump
// is written at most every 100 ms, so it may lag the end marker the client has seen. The last
// entry seen after five seconds otherwise.
template <class Sim>
nlohmann::json settled_entry(const Sim& sim, const std::string& section, const std::string& symbol,
                             std::size_t nth = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto entry = stream_entry(sim.dump(), section, symbol, nth);
    if ((!entry.is_null() && entry["state"] != "active") ||
        std::chrono::steady_clock::now() > deadline) {
      return entry;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Row for row, the client's book equals the simulator's true one.
inline testing::AssertionResult same_book(const book::Ordelle& book, const nlohmann::json& entry) {
  if (entry.is_null()) return testing::AssertionFailure() << "no depth entry in the dump";
  const std::pair<const book::SideMap*, const char*> sides[] = {{&book.bids, "bids"},
                                                                {&book.asks, "asks"}};
  for (const auto& [side, name] : sides) {
    const auto& rows = entry[name];
    if (rows.size() != side->size()) {
      return testing::AssertionFailure()
             << name << ": " << side->size() << " rows, the simulator has " << rows.size();
    }
    for (const auto& [position, row] : *side) {
      const auto key = std::to_string(position);
      if (!rows.contains(key))
        return testing::AssertionFailure() << name << " row " << key << " is extra";
      const auto& want = rows[key];
      if (want["market_maker"] != row.market_maker || want["price"].get<double>() != row.price ||
          want["size"].get<std::int64_t>() != row.size) {
        return testing::AssertionFailure()
               << name << " row " << key << ": " << row.market_maker << " " << row.price << " x "
               << row.size << ", simulator " << want.dump();
      }
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace varnel::ibkr::test
