#pragma once
// What a contract-details answer says of a simulated symbol: a plausible, stable description
// derived from the symbol alone, and the extra listings of --long-names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::sim {

struct CompanyInfo {
  std::string long_name;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string primary_exchange;
  std::int32_t con_id = 0;
};

// A plausible, stable description of any symbol.
CompanyInfo company_for(std::string_view symbol);

// The matches a contract-details request gets: company_for(symbol) alone; with long_names three,
// the real one first, then two other listings (other con_id and primary exchange), each with
// long name, industry and category of kLongTextBytes.
inline constexpr std::size_t kLongTextBytes = 10 * 1024;
std::vector<CompanyInfo> contract_matches(std::string_view symbol, bool long_names);

}  // namespace varnel::sim
