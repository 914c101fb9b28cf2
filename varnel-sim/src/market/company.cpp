/*
 * Derives a fixed company description from a symbol and, on request, adds look-alike listings
 * whose text fields are very long. The description is drawn from a generator seeded by the symbol
 * and a constant 0, so the simulator's own seed does not change it. contract_matches starts from
 * that description and uses padded to stretch the texts of the original and its copies.
 */
#include "market/company.hpp"

#include <utility>

#include "market/rng.hpp"

namespace varnel::sim {

CompanyInfo company_for(std::string_view symbol) {
  struct Sector {
    const char* industry;
    const char* category;
    const char* subcategory;
  };
  static constexpr Sector kSectors[] = {
      {"Technology", "Semiconductors", "Electronic Compo-Semicon"},
      {"Consumer, Cyclical", "Auto Manufacturers", "Auto-Cars/Light Trucks"},
      {"Industrial", "Electrical Compo&Equip", "Batteries/Battery Sys"},
      {"Financial", "Banks", "Super-Regional Banks-US"},
      {"Communications", "Internet", "Web Portals/ISP"},
      {"Consumer, Non-cyclical", "Pharmaceuticals", "Medical-Drugs"},
      {"Energy", "Oil&Gas", "Oil Comp-Explor&Prodtn"},
      {"Basic Materials", "Mining", "Gold Mining"},
      {"Utilities", "Electric", "Electric-Integrated"},
      {"Technology", "Software", "Applications Software"},
  };
  static constexpr const char* kStems[] = {"", "ON", "EX", "IA", "TEC", "ICA"};
  static constexpr const char* kSuffixes[] = {
      "INC", "CORP", "HOLDINGS INC", "GROUP INC", "TECHNOLOGIES INC", "LTD"};
  // The draws below run in a fixed order: sector, stem, suffix, exchange, con_id. Adding or moving
  // one shifts the later ones, so known symbols get other names and ids.
  Rng rng(derive_seed(0, symbol, "company"));
  auto any = [&rng](std::size_t n) {
    return static_cast<std::size_t>(rng.uniform(0, static_cast<std::int64_t>(n) - 1));
  };
  CompanyInfo info;
  const Sector& s = kSectors[any(std::size(kSectors))];
  info.industry = s.industry;
  info.category = s.category;
  info.subcategory = s.subcategory;
  info.long_name = std::string(symbol) + kStems[any(std::size(kStems))] + " " +
                   kSuffixes[any(std::size(kSuffixes))];
  info.primary_exchange = rng.chance(0.6) ? "NASDAQ" : "NYSE";
  info.con_id = static_cast<std::int32_t>(rng.uniform(100000, 900000000));
  return info;
}

namespace {

// `text` repeated, space-separated, to exactly `bytes`.
std::string padded(const std::string& text, std::size_t bytes) {
  // Overshoots and is then cut, so the last copy may end mid-word: "ab" to 7 bytes grows to "ab ab
  // ab" and ends as "ab ab a".
  std::string out = text;
  while (out.size() < bytes) out += " " + text;
  out.resize(bytes);
  return out;
}

}  // namespace

std::vector<CompanyInfo> contract_matches(std::string_view symbol, bool long_names) {
  const CompanyInfo real = company_for(symbol);
  if (!long_names) return {real};
  static constexpr std::pair<const char*, const char*> kOthers[] = {{"PINK", "(OTC)"},
                                                                    {"VALUE", "(VALUE)"}};
  std::vector<CompanyInfo> matches{real};
  std::int32_t step = 0;
  for (const auto& [exchange, tag] : kOthers) {
    CompanyInfo other = real;
    other.con_id = real.con_id + ++step;  // con_id <= 900000000 leaves room
    other.primary_exchange = exchange;
    other.long_name = real.long_name + " " + tag;
    matches.push_back(std::move(other));
  }
  // Padding comes after the tags are added, so a tag is repeated along with its name instead of
  // landing behind the padded text.
  for (CompanyInfo& m : matches) {
    m.long_name = padded(m.long_name, kLongTextBytes);
    m.industry = padded(m.industry, kLongTextBytes);
    m.category = padded(m.category, kLongTextBytes);
  }
  return matches;
}

}  // namespace varnel::sim
