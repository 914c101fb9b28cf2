#pragma once
// Where the smart depth of the symbol comes from, as TWS told it (notice 2152): the venues whose
// depth the account sees, those it sees the top of book of only, and those whose depth needs
// more market-data permissions. Names as TWS wrote them ("IEX", "NSDQ"), in its order.

#include <string>
#include <vector>

namespace varnel::feed {

struct Venues {
  std::vector<std::string> depth;
  std::vector<std::string> top;
  std::vector<std::string> no_permission;
  bool operator==(const Venues&) const = default;
};

}  // namespace varnel::feed
