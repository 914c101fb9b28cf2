#pragma once
// What the protocol's items of a stream become as records: one conversion for the plain
// subscriptions and the feed session alike. Run under the queue's lock, for every row of a flood.

#include <string>
#include <string_view>
#include <utility>

#include "varnel/book/depth_update.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/records/trade_update.hpp"

namespace varnel::feed::detail {

// A depth row appended to `out` as a DepthUpdate; false (nothing appended) for an event item.
template <class Records>
bool append_update(ibkr::DepthItem& item, Records& out) {
  // Built in its place, by book's rules (make_depth_update's): a temporary would cost a few
  // string moves per row.
  if (auto* row = std::get_if<ibkr::wire::MarketDepthL2>(&item)) {
    out.emplace_back(std::in_place_type<book::DepthUpdate>, row->position,
                     book::operation_from_code(row->operation), book::side_from_code(row->side),
                     row->price, book::size_from_broker(row->size), std::move(row->market_maker));
    return true;
  }
  if (const auto* plain = std::get_if<ibkr::wire::MarketDepth>(&item)) {
    out.emplace_back(std::in_place_type<book::DepthUpdate>, plain->position,
                     book::operation_from_code(plain->operation), book::side_from_code(plain->side),
                     plain->price, book::size_from_broker(plain->size), std::string());
    return true;
  }
  return false;
}

// The same for an item whose market maker came apart from it, still in its frame (see
// ibkr::Sink::offer_named): the name is copied once, straight into the record's own string.
template <class Records>
bool append_update(const ibkr::DepthItem& item, std::string_view market_maker, Records& out) {
  // Converts where the record's member is initialised, so the string is made in its place.
  struct Name {
    std::string_view text;
    operator std::string() const { return std::string(text); }
  };
  if (const auto* row = std::get_if<ibkr::wire::MarketDepthL2>(&item)) {
    out.emplace_back(std::in_place_type<book::DepthUpdate>, row->position,
                     book::operation_from_code(row->operation), book::side_from_code(row->side),
                     row->price, book::size_from_broker(row->size), Name{market_maker});
    return true;
  }
  return false;
}

// A trade tick appended to `out` as a TradeUpdate; false for an error item.
template <class Records>
bool append_trade(ibkr::TickItem& item, Records& out) {
  auto* tick = std::get_if<ibkr::wire::TickByTick>(&item);
  if (tick == nullptr) return false;
  out.emplace_back(make_trade_update(tick->time, tick->price, tick->size, std::move(tick->exchange)));
  return true;
}

}  // namespace varnel::feed::detail
