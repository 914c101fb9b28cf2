/*
 * Sorts the venue names in a message text into those with depth, those with top of book only, and
 * those lacking a permission. The text is cut at ';', and a label before ':' selects the list for
 * its own item and the items after it, until the next label. For example, "Depth: NYSE; ARCA; Top:
 * IEX" gives depth NYSE and ARCA, and top IEX.
 */
#include "varnel/ibkr/venues.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "varnel/ibkr/route.hpp"

namespace varnel::ibkr {

namespace {

bool blank(char c) noexcept {
  // Without the cast, a UTF-8 byte would be negative where char is signed, and would pass as
  // blank.
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Which list the words before a ':' open; nullptr for words that name none.
std::vector<std::string>* list_named(std::string_view label, bool& needs_permission,
                                     feed::Venues& venues) {
  const std::string words = lower(trimmed(label));
  // The flag belongs to the caller and is never cleared, so once a label mentions permission,
  // later depth and top labels lead to no_permission too.
  if (words.find("permission") != std::string::npos) needs_permission = true;
  const bool depth = words.ends_with("depth");
  const bool top = words.ends_with("top");
  if (!depth && !top) return nullptr;
  if (needs_permission) return &venues.no_permission;
  return depth ? &venues.depth : &venues.top;
}

void add(std::vector<std::string>* list, std::string_view item) {
  if (list == nullptr || list->size() >= kMaxVenues) return;
  std::string_view name = trimmed(item);
  cut_text(name, kNameLimit);
  // Compared after cutting, so two long names with the same kept part are stored once.
  if (name.empty() || std::find(list->begin(), list->end(), name) != list->end()) return;
  list->emplace_back(name);
}

}  // namespace

feed::Venues parse_venues(std::string_view text) {
  feed::Venues venues;
  std::vector<std::string>* list = nullptr;
  bool needs_permission = false;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(';'), text.size());
    std::string_view item = text.substr(0, end);
    // The last item has no ';' after it: end is then the text's size, and end + 1 would pass it.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (const std::size_t colon = item.rfind(':'); colon != std::string_view::npos) {
      list = list_named(item.substr(0, colon), needs_permission, venues);
      // What remains after the label is the list's first name; if it is blank, add ignores it.
      item.remove_prefix(colon + 1);
    }
    add(list, item);
  }
  return venues;
}

}  // namespace varnel::ibkr
