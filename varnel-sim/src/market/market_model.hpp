#pragma once
// The simulated market of one symbol: a touch that random-walks on a cent grid, a depth book
// per request that follows it, and trade prints at the touch. Everything is a pure function of
// the seed, the symbol and the nominal time the caller passes, so a seed names one stream.
//
// Depth rows are emitted by a rule on which position-keyed and row-shifting clients agree:
// a side is filled with inserts at positions 0, 1, 2, ...; afterwards rows change only by
// updates, a side grows only by an insert at its end and shrinks only by deleting its last row.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/rng.hpp"

namespace varnel::sim {

// Wire codes of the depth messages.
enum class Side : int { Ask = 0, Bid = 1 };
enum class Op : int { Insert = 0, Update = 1, Delete = 2 };

// Best bid and best ask in cents; bid < ask.
struct Touch {
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  bool operator==(const Touch&) const = default;
};

// The touch of one symbol as a function of nominal time (milliseconds since the stream began).
// Each consumer holds its own copy; equal seeds give equal paths.
class Walk {
 public:
  static constexpr std::int64_t kStepMs = 1000;
  static constexpr std::int64_t kFloorCents = 1000;  // keeps 200 rows of bids above zero

  Walk(std::uint64_t seed, std::string_view symbol);
  // Time only moves forward: an earlier time than the last one asked gives the last touch.
  Touch at(std::int64_t nominal_ms);

 private:
  void step();
  Rng rng_;
  Touch touch_;
  std::int64_t steps_ = 0;
};

struct Quote {
  std::string market_maker;  // exchange code in smart depth; empty for plain rows
  std::int64_t price_cents = 0;
  std::int64_t size = 0;
  bool operator==(const Quote&) const = default;
};

struct RowEvent {
  Side side = Side::Bid;
  int position = 0;
  Op op = Op::Insert;
  Quote quote;  // for a delete: the row removed
};

// Exchange codes used as market makers in smart depth.
const std::vector<std::string>& smart_venues();

// The same codes padded with 'X' to kLongMarketMakerBytes each ("NSDQXXX..."), for --long-names.
inline constexpr std::size_t kLongMarketMakerBytes = 100;
const std::vector<std::string>& long_smart_venues();

// The market makers of a run: smart_venues(), or long_smart_venues() with long_names; the first
// renamed to `first` when given (--market-maker).
std::vector<std::string> depth_venues(bool long_names, const std::optional<std::string>& first);

class DepthModel {
 public:
  // num_rows: the most rows a side may hold (>= 1). smart: rows carry a market maker from
  // `venues` (which must outlive the model and its copies) and several venues may quote one
  // price; otherwise each row is one price level without one.
  DepthModel(std::uint64_t seed, std::string_view symbol, int num_rows, bool smart,
             const std::vector<std::string>& venues = smart_venues());

  // True while the initial (or rebuilt) book is still being sent as inserts.
  bool filling() const { return filling_; }
  // The next row; it is already applied to rows().
  RowEvent next(std::int64_t nominal_ms);
  // Forgets the book, as after a 317: the next rows rebuild it with inserts from position 0.
  void reset(std::int64_t nominal_ms);

  const std::vector<Quote>& rows(Side side) const { return book_[index(side)].quotes; }
  int num_rows() const { return num_rows_; }

 private:
  struct SideBook {
    std::vector<Quote> quotes;
    std::vector<std::int64_t> offsets;  // cents away from the touch, non-decreasing, [0] == 0
  };
  struct Pending {
    RowEvent event;
    std::int64_t offset = 0;
  };
  static std::size_t index(Side side) { return side == Side::Bid ? 1 : 0; }
  std::int64_t price_at(Side side, std::int64_t offset) const;
  std::string venue_for(Side side, const std::vector<Quote>& quotes,
                        const std::vector<std::int64_t>& offsets, std::int64_t offset,
                        std::size_t skip);
  std::int64_t lot_size();
  std::int64_t gap();
  void queue_fill();
  void queue_reprice(const Touch& to);
  RowEvent random_change();
  RowEvent apply(const Pending& p);

  Walk walk_;
  Rng rng_;
  const std::vector<std::string>* venues_;
  int num_rows_;
  int min_rows_;
  bool smart_;
  bool filling_ = true;
  Touch touch_;
  std::array<SideBook, 2> book_;
  std::deque<Pending> pending_;
};

struct TradeTick {
  std::int64_t time = 0;  // Unix seconds
  std::int64_t price_cents = 0;
  std::int64_t size = 0;
  std::string exchange;
  bool past_limit = false;
  bool unreported = false;
  std::string special_conditions;
};

class TradeModel {
 public:
  TradeModel(std::uint64_t seed, std::string_view symbol);
  TradeTick next(std::int64_t nominal_ms, std::int64_t unix_seconds);

 private:
  Walk walk_;
  Rng rng_;
};

// Price text as sent on the wire and in the dump: cents / 100.
double to_price(std::int64_t cents);

}  // namespace varnel::sim
