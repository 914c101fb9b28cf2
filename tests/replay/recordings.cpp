/*
 * Turns recording files into values that tests can compare. Two paths lead in: records_of() and
 * book_of() go through the Reader and its checks, while market_lines_so_far() inflates with zlib
 * and looks only at how lines begin, so it can poll a file that is still growing. same_book() then
 * compares two rebuilt books row by row.
 */
#include "recordings.hpp"

#include <zlib.h>

#include <cmath>
#include <string_view>
#include <variant>

#include "varnel/recording/lines.hpp"

namespace varnel::replay::test {

Canonical records_of(const std::filesystem::path& path) {
  Canonical out;
  recording::Reader reader(path.string());
  while (auto record = reader.next()) {
    std::string line;
    bool market = true;
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, book::DepthUpdate> ||
                        std::is_same_v<E, feed::DepthReset>) {
            recording::append_depth(line, e, 0);
          } else if constexpr (std::is_same_v<E, feed::TradeUpdate>) {
            recording::append_trade(line, e, 0);
          } else if constexpr (std::is_same_v<E, recording::Company>) {
            market = false;
            recording::append_company(line, e.symbol, e.info, 0);
          } else if constexpr (std::is_same_v<E, recording::HealthChange>) {
            market = false;
            // Only the overall state and the reason are carried over, so two recordings that
            // differ just in the streams' own states give equal lines.
            recording::append_health(line, feed::Health{e.state, e.reason, {}, 0, {}}, 0);
          } else {
            market = false;
            // Without the reason: the canonical line compares the streams' ends only.
            recording::append_end(
                line, e.stream == feed::StreamEnd::Stream::Depth ? "depth" : "trades", "", 0);
          }
        },
        record->entry);
    (market ? out.market : out.other).push_back(std::move(line));
  }
  return out;
}

book::Ordelle book_of(const std::filesystem::path& path, std::int64_t until) {
  book::Ordelle book("");
  recording::Reader reader(path.string());
  while (auto record = reader.next()) {
    // A record at exactly `until` still counts. The first later one ends the reading, so receive
    // times are taken to rise through the file.
    if (record->received_us > until) break;
    if (const auto* u = std::get_if<book::DepthUpdate>(&record->entry)) {
      book.apply_update(*u);
    } else if (std::holds_alternative<feed::DepthReset>(record->entry)) {
      book.clear();
    }
  }
  return book;
}

namespace {
// The equal sizes checked first keep `i` inside its map while `j` runs. Two NaN prices count as
// equal here, which == alone would deny.
bool same_side(const book::SideMap& a, const book::SideMap& b) {
  if (a.size() != b.size()) return false;
  auto i = a.begin();
  for (auto j = b.begin(); j != b.end(); ++i, ++j) {
    if (i->first != j->first || i->second.market_maker != j->second.market_maker ||
        i->second.size != j->second.size ||
        !(i->second.price == j->second.price ||
          (std::isnan(i->second.price) && std::isnan(j->second.price)))) {
      return false;
    }
  }
  return true;
}
}  // namespace

bool same_book(const book::Ordelle& a, const book::Ordelle& b) {
  return same_side(a.bids, b.bids) && same_side(a.asks, b.asks);
}

std::int64_t market_lines_so_far(const std::filesystem::path& path) {
  // zlib hands a file without a gzip header through unchanged, so one path serves both formats. A
  // file that does not exist yet counts 0, which lets a test poll before the recorder has created
  // it.
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return 0;
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const int n = gzread(file, buffer, sizeof buffer);
    if (n <= 0) break;  // the end, or the end of what a writer has flushed so far
    text.append(buffer, static_cast<std::size_t>(n));
  }
  gzclose(file);
  std::int64_t count = 0;
  std::string_view rest(text);
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const auto line = rest.substr(0, end);
    // The depth prefix has no closing quote, so it matches "depth-reset" as well; the count then
    // agrees with the size of Canonical::market.
    if (line.starts_with(R"({"kind":"depth)") || line.starts_with(R"({"kind":"trade")")) ++count;
    rest.remove_prefix(end + 1);
  }
  return count;
}

}  // namespace varnel::replay::test
