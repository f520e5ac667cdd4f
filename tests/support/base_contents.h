// Test support: the live messages of a base read straight from its bytes,
// each with everything that belongs to it, so that a test can compare two
// states of a base message by message whatever moved where: a pack must
// keep each one byte for byte under its number, and a run cut short must
// end with the same ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace quentox::testing {

// Number -> the message's bytes.
using LiveMessages = std::map<int64_t, std::vector<uint8_t>>;

namespace detail {
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from, size_t at, size_t n) {
  to.insert(to.end(), from.begin() + static_cast<long>(at), from.begin() + static_cast<long>(at + n));
}
}  // namespace detail

// A JAM base at a host path without extension (files spelled `ext` case:
// ".JHR" or ".jhr"): per live message (its index record not empty, its
// header not marked deleted), the index record's MsgToCrc, the fixed header
// with TextOfs blanked (the one field a pack changes), its subfields and its
// text. A record that leads nowhere fails the test.
inline LiveMessages JamLive(const std::string& base, const std::string& jhr = ".JHR", const std::string& jdt = ".JDT",
                            const std::string& jdx = ".JDX") {
  using detail::Le32;
  LiveMessages live;
  std::vector<uint8_t> h = ReadBytes(base + jhr), t = ReadBytes(base + jdt), x = ReadBytes(base + jdx);
  EXPECT_GE(h.size(), 1024u) << base;
  if (h.size() < 1024) return live;
  const int64_t first = static_cast<int32_t>(Le32(h, 20));
  for (size_t k = 0; k + 8 <= x.size(); k += 8) {
    uint32_t crc = Le32(x, k), loc = Le32(x, k + 4);
    if (crc == 0xFFFFFFFFu || static_cast<int32_t>(loc) < 0) continue;
    bool whole = loc >= 1024 && loc + 76 <= h.size() && h[loc] == 'J' && h[loc + 1] == 'A' && h[loc + 2] == 'M';
    EXPECT_TRUE(whole) << base << ": index record " << k / 8 << " leads to no header";
    if (!whole) continue;
    if ((Le32(h, loc + 52) & 0x80000000u) != 0) continue;
    uint32_t subs = Le32(h, loc + 8), ofs = Le32(h, loc + 60), len = Le32(h, loc + 64);
    bool fits = loc + 76 + uint64_t{subs} <= h.size() && uint64_t{ofs} + len <= t.size();
    EXPECT_TRUE(fits) << base << ": message at index record " << k / 8 << " runs past its files";
    if (!fits) continue;
    std::vector<uint8_t> m(x.begin() + static_cast<long>(k), x.begin() + static_cast<long>(k + 4));
    detail::Append(m, h, loc, 76 + subs);
    for (size_t i = 0; i < 4; ++i) m[4 + 60 + i] = 0;
    detail::Append(m, t, ofs, len);
    live[first + static_cast<int64_t>(k / 8)] = std::move(m);
  }
  return live;
}

// A Hudson base in a host directory (upper-case names): per live message
// (index entry not 0xFFFF, header not marked deleted), its index and
// recipient records, its header with StartRec blanked (the one field a pack
// changes) and its text blocks.
inline LiveMessages HudsonLive(const std::string& dir) {
  using detail::Le16;
  LiveMessages live;
  std::vector<uint8_t> idx = ReadBytes(dir + "/MSGIDX.BBS"), to = ReadBytes(dir + "/MSGTOIDX.BBS"),
                       hdr = ReadBytes(dir + "/MSGHDR.BBS"), txt = ReadBytes(dir + "/MSGTXT.BBS");
  size_t slots = hdr.size() / 187;
  EXPECT_EQ(idx.size(), slots * 3) << dir;
  EXPECT_EQ(to.size(), slots * 36) << dir;
  if (idx.size() != slots * 3 || to.size() != slots * 36) return live;
  for (size_t k = 0; k < slots; ++k) {
    uint16_t num = Le16(idx, k * 3);
    if (num == 0xFFFF || (hdr[k * 187 + 24] & 0x01) != 0) continue;
    uint16_t start = Le16(hdr, k * 187 + 8), count = Le16(hdr, k * 187 + 10);
    bool fits = (size_t{start} + count) * 256 <= txt.size();
    EXPECT_TRUE(fits) << dir << ": slot " << k << " points past MSGTXT.BBS";
    if (!fits) continue;
    std::vector<uint8_t> m;
    detail::Append(m, idx, k * 3, 3);
    detail::Append(m, to, k * 36, 36);
    detail::Append(m, hdr, k * 187, 187);
    m[39 + 8] = m[39 + 9] = 0;
    detail::Append(m, txt, size_t{start} * 256, size_t{count} * 256);
    EXPECT_EQ(live.count(num), 0u) << dir << ": number " << num << " twice";
    live[num] = std::move(m);
  }
  return live;
}

}  // namespace quentox::testing
