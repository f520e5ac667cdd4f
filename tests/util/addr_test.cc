#include "util/addr.h"

#include <gtest/gtest.h>

#include <string>

namespace quentox {
namespace {

std::string Show(const AddrType& a) {
  return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" +
         std::to_string(a.Node) + "." + std::to_string(a.Point);
}

TEST(ParseAddrTest, Cases) {
  const AddrType zero{};
  const AddrType defs{5, 6, 7, 8};
  struct Case {
    std::string text;
    AddrType defaults;
    AddrType want;
    bool ok;
  };
  const Case cases[] = {
      {"1:2/3.4", zero, {1, 2, 3, 4}, true},
      {"1:2/3.4@fidonet", zero, {1, 2, 3, 4}, true},
      {"1:2/3.4@fido:net/x.y", zero, {1, 2, 3, 4}, true},  // domain ignored whole
      {" 1 : 2 / 3 . 4 ", zero, {1, 2, 3, 4}, true},
      {"1:2/3", defs, {1, 2, 3, 0}, true},
      // The defaults fill zone, net and node, never the point.
      {"2/3", defs, {5, 2, 3, 0}, true},
      {"3", defs, {5, 6, 3, 0}, true},
      {"", defs, {5, 6, 7, 0}, true},
      {"   ", defs, {5, 6, 7, 0}, true},
      {"@domain", defs, {5, 6, 7, 0}, true},
      {".9", defs, {5, 6, 7, 9}, true},
      {"1:2/", defs, {1, 2, 7, 0}, true},
      // Numbers in hex and with signs, by the common number reading.
      {"$A:$ff/$10", zero, {10, 255, 16, 0}, true},
      {"1:2/-1", zero, {1, 2, 65535, 0}, true},
      {"1:70000/3", zero, {1, 4464, 3, 0}, true},  // low 16 bits
      // A bad point is dropped without failing.
      {"1:2/3.x", zero, {1, 2, 3, 0}, true},
      {"1:2/3.", zero, {1, 2, 3, 0}, true},
      // Bad zone, net or node parts give 0 and false, but the rest is read.
      {"1:2/x", defs, {1, 2, 0, 0}, false},
      {"1:/3", defs, {1, 0, 3, 0}, false},
      {":100/5", defs, {0, 100, 5, 0}, false},
      {"a:b/c.d", defs, {0, 0, 0, 0}, false},
      {"1:2/3 4", defs, {1, 2, 0, 0}, false},
      {"1:99999999999/3", defs, {1, 0, 3, 0}, false},
      // Only the first separator of each kind splits.
      {"1:2:3/4", defs, {1, 0, 4, 0}, false},
      {"1:2/3/4", defs, {1, 2, 0, 0}, false},
      {"1:2/3.4.5", defs, {1, 2, 3, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    AddrType got{9, 9, 9, 9};
    EXPECT_EQ(ParseAddr(c.text, c.defaults, got), c.ok);
    EXPECT_EQ(Show(got), Show(c.want));
  }
}

TEST(ParseAddrTest, DefaultsAndResultMayBeTheSameRecord) {
  AddrType a{5, 6, 7, 8};
  EXPECT_TRUE(ParseAddr("3", a, a));
  EXPECT_EQ(Show(a), Show(AddrType{5, 6, 3, 0}));
}

}  // namespace
}  // namespace quentox
