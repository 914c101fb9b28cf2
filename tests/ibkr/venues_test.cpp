#include "varnel/ibkr/venues.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::ibkr {
namespace {

using List = std::vector<std::string>;

TEST(Venues, NoticeTextsReadAsThreeLists) {
  const struct {
    const char* what;
    std::string text;
    List depth, top, no_permission;
  } cases[] = {
      {"as TWS sends it",
       "Exchanges - Depth: IEX; NSDQ; Top: BYX; AMEX; Need additional market data permissions - "
       "Depth: BATS; ARCA; ",
       {"IEX", "NSDQ"},
       {"BYX", "AMEX"},
       {"BATS", "ARCA"}},
      {"without the permissions part", "Exchanges - Depth: IEX; Top: BYX; ", {"IEX"}, {"BYX"}, {}},
      {"without the top part",
       "Exchanges - Depth: IEX; Need additional market data permissions - Depth: ARCA;",
       {"IEX"},
       {},
       {"ARCA"}},
      {"permissions alone",
       "Need additional market data permissions - Depth: BATS; ARCA",
       {},
       {},
       {"BATS", "ARCA"}},
      // Top venues past the permissions words are ones the account may not see either.
      {"top under permissions",
       "Need additional market data permissions - Depth: BATS; Top: CHX; ",
       {},
       {},
       {"BATS", "CHX"}},
      {"extra blanks, tabs and empty items",
       "  Exchanges -  Depth :  IEX ;;\t NSDQ\t; ; Top:;BYX;  ",
       {"IEX", "NSDQ"},
       {"BYX"},
       {}},
      {"labels in another case", "EXCHANGES - DEPTH: IEX; top: BYX;", {"IEX"}, {"BYX"}, {}},
      {"repeats are skipped", "Exchanges - Depth: IEX; IEX; NSDQ; IEX;", {"IEX", "NSDQ"}, {}, {}},
      {"an unknown list is passed over",
       "Exchanges - Depth: IEX; Delayed: FOO; BAR; Top: BYX;",
       {"IEX"},
       {"BYX"},
       {}},
      {"venues before any list", "IEX; NSDQ; Top: BYX", {}, {"BYX"}, {}},
      {"an empty text", "", {}, {}, {}},
      {"words it does not know", "Some other message entirely.", {}, {}, {}},
      {"no venue after a label", "Exchanges - Depth:", {}, {}, {}},
      // Control bytes around a name go with the blanks; inside, they stay for the writers to
      // escape.
      {"control bytes",
       "Exchanges - Depth: \x1b\x07IEX\r\n; N\x1b[2JS;",
       {"IEX", "N\x1b[2JS"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    const feed::Venues got = parse_venues(c.text);
    EXPECT_EQ(got.depth, c.depth) << c.what;
    EXPECT_EQ(got.top, c.top) << c.what;
    EXPECT_EQ(got.no_permission, c.no_permission) << c.what;
  }
}

// Whatever the peer sends, one notice holds at most kMaxVenues names a list, each at most the
// client's name limit, never cut inside a UTF-8 sequence.
TEST(Venues, BoundedWhateverThePeerSends) {
  std::string text = "Exchanges - Depth: ";
  for (int i = 0; i < 1000; ++i) text += "V" + std::to_string(i) + "; ";
  text += "Top: " + std::string(63, 'x') + "\xC3\xA9" + std::string(100, 'y') + "; ";
  const feed::Venues got = parse_venues(text);
  ASSERT_EQ(got.depth.size(), kMaxVenues);
  EXPECT_EQ(got.depth.front(), "V0");
  EXPECT_EQ(got.depth.back(), "V31");
  ASSERT_EQ(got.top.size(), 1u);
  EXPECT_EQ(got.top[0], std::string(63, 'x'));  // "é" would pass the 64-byte limit: cut before it
}

}  // namespace
}  // namespace varnel::ibkr
