#include "purge/maintenance_run.h"

#include <gtest/gtest.h>

namespace quentox {
namespace {

// Bytes alone below 10 KiB; from there KiB, from 1 MiB on MiB, to a tenth,
// rounded; a range in the unit of its larger end.
TEST(MaintText, SizesInKibOrMibWhereTheyAreLarge) {
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {10239, "10239 bytes"},
      {10240, "10240 bytes (10.0 KiB)"},
      {81983, "81983 bytes (80.1 KiB)"},
      {1048575, "1048575 bytes (1024.0 KiB)"},
      {1048576, "1048576 bytes (1.0 MiB)"},
      {3407872, "3407872 bytes (3.3 MiB)"},
  };
  for (const auto& [n, text] : sizes) EXPECT_EQ(BytesText(n), text) << n;
  EXPECT_EQ(BytesRangeText(6772, 1856), "6772 to 1856 bytes");
  EXPECT_EQ(BytesRangeText(58246, 5073), "58246 to 5073 bytes (56.9 to 5.0 KiB)");
  EXPECT_EQ(BytesRangeText(2097152, 52429), "2097152 to 52429 bytes (2.0 to 0.1 MiB)");
}

}  // namespace
}  // namespace quentox
