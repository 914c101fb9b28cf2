#pragma once
// The company line: long name, industry and category from the stock's contract details.

#include <string>

namespace varnel::feed {

struct CompanyInfo {
  std::string long_name;
  std::string industry;
  std::string category;
  bool operator==(const CompanyInfo&) const = default;
};

}  // namespace varnel::feed
