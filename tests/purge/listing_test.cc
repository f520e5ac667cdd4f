#include "purge/listing.h"

#include <gtest/gtest.h>

namespace quentox {
namespace {

// The date as the rules read it: two-digit years widened, days past a
// month's end run on, month 13 is the next January; a text that names no
// day is shown as it stands.
TEST(Listing, DatesAsTheRulesReadThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"11-12-26", "2026-11-12"}, {"02-29-28", "2028-02-29"}, {"02-30-27", "2027-03-02"},
      {"12-31-80", "1980-12-31"}, {"01-01-99", "1999-01-01"}, {"13-01-26", "2027-01-01"},
      {"03-01-2100", "2100-03-01"}, {"00-10-26", "00-10-26"},   {"garbage\x01", "garbage?"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(ListDate(text), shown) << text;
}

// The columns hold for a number wider than its place only from there on;
// an empty subject leaves no blanks at the end of the line.
TEST(Listing, LinesKeepTheirColumns) {
  DeletedMessage m{123456789, PurgeRule::kReceived, "01-02-26", "From", "To", "Subject"};
  EXPECT_EQ(ListLine(m), "  123456789  received  2026-01-02  From                  To                    Subject");
  m = DeletedMessage{7, PurgeRule::kCount, "xx", "", "\x1b[2J", ""};
  EXPECT_EQ(ListLine(m), "        7  count     xx                                ?[2J");
}

}  // namespace
}  // namespace quentox
