/*
 * Applies random but repeatable damage to the files of a message system on disk and describes each
 * change in words. DamageSystem lists the files in sorted order, picks some, reads each whole into
 * memory, passes the bytes through one to three rounds of a helper chosen by file name, and writes
 * them back. The helpers change the buffer in place and return a description. All of them draw
 * from the one Rng, so adding, removing or reordering a draw changes everything that follows it
 * for a given seed. Damage that spans several files of a base comes last and works on what the
 * earlier rounds wrote.
 */
#include "support/system_mutator.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "support/le.h"
#include "support/random_system.h"
#include "support/tempdir.h"

namespace quentox::testing {

namespace {

namespace fs = std::filesystem;

// The path offsets point at a length byte with 60 bytes of text behind it, so a field takes 61
// bytes. In an area record that is 145 to 205, inside the 224.
constexpr size_t kPathFieldConfig = 995, kPathFieldArea = 145, kPathCap = 60, kAreaSize = 224;
constexpr size_t kIdxRec = 3, kToIdxRec = 36, kHdrRec = 187, kJdxRec = 8, kJamHdrSize = 1024;

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The longest result is "0x" with 16 digits and the NUL, 19 characters, which fits the buffer.
std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Changes one byte: a random value, 0, FF, or one bit flipped.
std::string PokeByte(Bytes& b, size_t at, Rng& rng) {
  // Kept for the description, which can show the same value twice: a random draw may repeat the
  // old byte, and 0 or FF may already stand there. Only the bit flip is sure to change something.
  uint8_t old = b[at];
  switch (rng.Int(0, 3)) {
    case 0: b[at] = static_cast<uint8_t>(rng.Below(256)); break;
    case 1: b[at] = 0; break;
    case 2: b[at] = 0xFF; break;
    default: b[at] ^= static_cast<uint8_t>(1u << rng.Int(0, 7)); break;
  }
  return "byte " + std::to_string(at) + " " + Hex(old) + " -> " + Hex(b[at]);
}

// A byte outside [skip_from, skip_to) of every `period` bytes.
std::string PokeOutside(Bytes& b, size_t period, size_t skip_from, size_t skip_to, Rng& rng) {
  // Must come first: callers pass b.size() as the period, and an empty buffer would make the
  // remainder below a division by zero.
  if (b.empty()) return "nothing to change";
  // The number of tries is bounded because the skipped range can cover the whole buffer, as with a
  // JAM header file of exactly 1024 bytes. An empty range such as 0, 0 skips nothing.
  for (int tries = 0; tries < 20; ++tries) {
    size_t at = rng.Below(b.size());
    size_t in = at % period;
    if (in >= skip_from && in < skip_to) continue;
    return PokeByte(b, at, rng);
  }
  return "nothing changed";
}

// Cuts at least one byte off a buffer that is not empty. A `record` of 0 or 1 cuts anywhere; a
// larger one makes half of the cuts fall on a record boundary or up to two bytes behind it. With
// records of 3 and a draw of 17, that is 15, 16 or 17 bytes.
std::string Truncate(Bytes& b, size_t record, Rng& rng) {
  size_t old = b.size();
  if (old == 0) return "nothing to cut";
  size_t n = rng.Below(old);
  if (record > 1 && rng.Chance(1, 2)) n = (n / record) * record + (rng.Chance(1, 3) ? rng.Int(0, 2) : 0);
  // The extra bytes could otherwise keep or exceed the old size: 4 bytes with records of 3 and a
  // draw of 3 may give 3 + 2 = 5, which is held to 3.
  b.resize(std::min(n, old - 1));
  // DamageSystem recognises a cut by the leading word "cut", so callers must return this text
  // without a prefix.
  return "cut from " + std::to_string(old) + " to " + std::to_string(b.size()) + " bytes";
}

std::string Append(Bytes& b, size_t max, Rng& rng) {
  size_t n = 1 + rng.Below(max);
  for (size_t i = 0; i < n; ++i) b.push_back(rng.Chance(1, 3) ? 0 : static_cast<uint8_t>(rng.Below(256)));
  return std::to_string(n) + " garbage bytes appended";
}

// A whole record of `rec` bytes to change, or none when the file holds none
// or this time is to be cut or lengthened instead (`done` then says how).
std::optional<size_t> PickRecord(Bytes& b, size_t rec, size_t append_max, Rng& rng, std::string& done) {
  // A partial record at the end is not counted: 31 bytes of 3-byte records give 10. The result is
  // a byte offset, not a record number, so the picked record lies wholly inside the buffer.
  size_t n = b.size() / rec;
  if (n > 0 && !rng.Chance(1, 6)) return rng.Below(n) * rec;
  done = rng.Chance(1, 2) ? Truncate(b, rec, rng) : Append(b, append_max, rng);
  return std::nullopt;
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Damages the counted path of capacity 60 at `at`, keeping it on a lettered
// drive and free of "." and "..".
std::string DamagePath(Bytes& b, size_t at, Rng& rng) {
  // The caller must make sure that all 61 bytes of the field are in the buffer. A length byte
  // above 60 is read as 60.
  size_t len = std::min<size_t>(b[at], kPathCap);
  std::string p(b.begin() + static_cast<ptrdiff_t>(at + 1), b.begin() + static_cast<ptrdiff_t>(at + 1 + len));
  // Five characters are the least that leaves a valid range for the cut below, 4 to size - 1. A
  // path that already holds a NUL, perhaps from an earlier round, is not damaged again.
  if (p.size() < 5 || p[1] != ':' || !IsSep(p[2]) || p.find('\0') != std::string::npos) return "path left alone";
  // Starting at 3 keeps the drive letter, the colon and the first separator out of every list, so
  // edits at these positions cannot take the path off its drive.
  auto positions = [&](bool (*ok)(char)) {
    std::vector<size_t> v;
    for (size_t i = 3; i < p.size(); ++i)
      if (ok(p[i])) v.push_back(i);
    return v;
  };
  std::vector<size_t> names = positions([](char c) { return !IsSep(c); });
  // Setting bit 0x20 folds upper case onto lower, so one range test covers both: 'A' (0x41)
  // becomes 0x61.
  std::vector<size_t> letters = positions([](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
  std::vector<size_t> seps = positions([](char c) { return c == '\\'; });
  const std::string before = p;
  std::string what;
  int kind = rng.Int(0, 10);
  // A path such as "C:\12345" has no letter and no second backslash to pick, so these two kinds
  // fall back to NUL padding.
  if ((kind == 5 && seps.empty()) || (kind == 4 && letters.empty())) kind = 0;
  switch (kind) {
    case 0:
    case 1: {
      // NUL padding, as config editors leave it; garbage may follow the NUL.
      size_t n = std::min(kPathCap, p.size() + rng.Int(1, 12));
      for (size_t i = p.size(); i < n; ++i) {
        bool garbage = kind == 1 && i > p.size();
        b[at + 1 + i] = garbage ? static_cast<uint8_t>(rng.Pick(std::vector<char>{'X', 'q', '7', '_', char(0xE9)})) : 0;
      }
      b[at] = static_cast<uint8_t>(n);
      return "path \"" + before + "\" given " + std::to_string(n - p.size()) + " bytes behind a NUL";
    }
    case 2: p[rng.Pick(names)] = static_cast<char>(rng.Int(1, 31)); what = "a control byte"; break;
    case 3: p[rng.Pick(names)] = rng.Pick(std::vector<char>{'*', '?', '"', '<', '>', '|'}); what = "a character DOS refuses"; break;
    // Flipping 0x20 switches the case of an ASCII letter, which is why only positions from
    // `letters` will do: 'R' (0x52) becomes 'r' (0x72).
    case 4: p[rng.Pick(letters)] ^= 0x20; what = "a letter in the other case"; break;
    case 5: p[rng.Pick(seps)] = '/'; what = "a slash for a backslash"; break;
    case 6: p.resize(rng.Int(4, static_cast<int>(p.size()) - 1)); what = "cut short"; break;
    case 7: p[rng.Pick(names)] = rng.Pick(std::vector<char>{'A', 'X', 'Q', '7', '_', '-', 'Z'}); what = "another character"; break;
    case 8: p[rng.Pick(names)] = static_cast<char>(rng.Int(128, 255)); what = "a byte beyond ASCII"; break;
    case 9: p[0] = rng.Pick(std::vector<char>{'D', 'E', 'Q', 'Z', 'c'}); what = "another drive letter"; break;
    default: {
      // The upper bound is the size itself, so the byte may also go behind the last character.
      int where = rng.Int(3, static_cast<int>(p.size()));
      p.insert(p.begin() + where, static_cast<char>(rng.Int(1, 31)));
      what = "a control byte inserted";
      break;
    }
  }
  // An insertion into a full path makes 61 characters; the last one is dropped so that the copy
  // does not run into the next field.
  if (p.size() > kPathCap) p.resize(kPathCap);
  b[at] = static_cast<uint8_t>(p.size());
  // Only the new text is written. After a cut, the old characters stay in the field behind the
  // shorter length.
  std::copy(p.begin(), p.end(), b.begin() + static_cast<ptrdiff_t>(at + 1));
  return "path \"" + before + "\": " + what;
}

std::string DamageConfig(Bytes& b, Rng& rng) {
  if (rng.Chance(1, 10)) return Truncate(b, 0, rng);
  // Needs 995 + 1 + 60 = 1056 bytes, the end of the path field, which DamagePath relies on.
  if (b.size() < kPathFieldConfig + 1 + kPathCap) return "too short to damage";
  switch (rng.Int(0, 4)) {
    case 0:
    case 1:
    case 2: return DamagePath(b, kPathFieldConfig, rng);
    case 3: Put16(b, 0, static_cast<uint16_t>(rng.Below(0x10000))); return "VersionID " + Hex(Get16(b, 0));
    // With the whole size as the period, the skipped range occurs once. The path field is left to
    // DamagePath, whose edits keep the path on a drive; a random byte here could break that.
    default: return PokeOutside(b, b.size(), kPathFieldConfig, kPathFieldConfig + 1 + kPathCap, rng);
  }
}

std::string DamageAreas(Bytes& b, Rng& rng) {
  size_t records = b.size() / kAreaSize;
  // Without a whole record there is nothing to pick, so the file is cut; an empty one stays empty.
  if (records == 0 || rng.Chance(1, 10)) return Truncate(b, kAreaSize, rng);
  size_t r = rng.Below(records);
  size_t at = r * kAreaSize;
  // Records are counted from 1 in the descriptions, though `r` counts from 0.
  std::string rec = "record " + std::to_string(r + 1) + ": ";
  switch (rng.Int(0, 9)) {
    case 0: b[at + 4] = static_cast<uint8_t>(rng.Below(256)); return rec + "name length " + std::to_string(b[at + 4]);
    case 1: return rec + "name " + PokeByte(b, at + 5 + rng.Below(40), rng);
    case 2: b[at + 47] ^= 0x80; return rec + "JAM bit flipped";
    case 3: b[at + 48] = static_cast<uint8_t>(rng.Below(256)); return rec + "DaysKill " + std::to_string(b[at + 48]);
    case 4: b[at + 49] = static_cast<uint8_t>(rng.Below(256)); return rec + "RecvKill " + std::to_string(b[at + 49]);
    case 5: {
      Put16(b, at + 50, rng.Pick(std::vector<uint16_t>{0, 1, 65535, static_cast<uint16_t>(rng.Below(50))}));
      return rec + "CountKill " + std::to_string(Get16(b, at + 50));
    }
    case 6:
    case 7: return rec + DamagePath(b, at + kPathFieldArea, rng);
    // The period of one record protects the path field in each of them: offset 369 is 224 + 145,
    // so it is skipped just like 145.
    default: return rec + PokeOutside(b, kAreaSize, kPathFieldArea, kPathFieldArea + 1 + kPathCap, rng);
  }
}

std::string DamageInfo(Bytes& b, Rng& rng) {
  if (b.size() < 406 || rng.Chance(1, 5)) return Truncate(b, 0, rng);
  switch (rng.Int(0, 4)) {
    case 0: {
      // The old value is read first because one choice lies within 3 of it. The sum wraps at 16
      // bits, so 1 - 3 gives 65534.
      uint16_t high = Get16(b, 2);
      Put16(b, 2, rng.Pick(std::vector<uint16_t>{0, 0xFFFF, static_cast<uint16_t>(high + rng.Int(-3, 3)),
                                                 static_cast<uint16_t>(rng.Below(0x10000))}));
      return "HighMsg " + std::to_string(high) + " -> " + std::to_string(Get16(b, 2));
    }
    case 1: Put16(b, 4, rng.Chance(1, 2) ? 0 : static_cast<uint16_t>(rng.Below(0x10000))); return "Active " + std::to_string(Get16(b, 4));
    case 2: {
      // Boards count from 1 and each counter takes two bytes from offset 6, so board 3 has its
      // counter at offset 10.
      size_t board = 1 + rng.Below(10);
      Put16(b, 6 + 2 * (board - 1), rng.Chance(1, 2) ? 0 : static_cast<uint16_t>(rng.Below(0x10000)));
      return "board " + std::to_string(board) + " counter " + std::to_string(Get16(b, 6 + 2 * (board - 1)));
    }
    default: return PokeOutside(b, b.size(), 0, 0, rng);
  }
}

std::string DamageIdx(Bytes& b, Rng& rng) {
  std::string done;
  std::optional<size_t> picked = PickRecord(b, kIdxRec, 30, rng, done);
  if (!picked) return done;
  const size_t at = *picked, n = b.size() / kIdxRec;
  std::string e = "entry " + std::to_string(at / kIdxRec) + ": ";
  switch (rng.Int(0, 5)) {
    case 0: {
      uint16_t old = Get16(b, at);
      // Taking the number of a random entry gives the index a duplicate, unless the draw hits the
      // same entry.
      uint16_t other = Get16(b, rng.Below(n) * kIdxRec);
      Put16(b, at, rng.Pick(std::vector<uint16_t>{0xFFFF, 0, other, static_cast<uint16_t>(old + rng.Int(-2, 2)),
                                                  static_cast<uint16_t>(rng.Below(0x10000))}));
      return e + "number " + std::to_string(old) + " -> " + std::to_string(Get16(b, at));
    }
    // Half of the draws stay within 0 to 11, just past both ends of the boards 1 to 10 used for
    // the counters in DamageInfo.
    case 1: b[at + 2] = static_cast<uint8_t>(rng.Chance(1, 2) ? rng.Int(0, 11) : rng.Below(256)); return e + "board " + std::to_string(b[at + 2]);
    case 2: {
      size_t other = rng.Below(n) * kIdxRec;
      // Only the index entries move. The recipient and header records of the two slots stay where
      // they are, so the parallel files no longer agree there.
      std::swap_ranges(b.begin() + at, b.begin() + at + kIdxRec, b.begin() + other);
      return e + "swapped with entry " + std::to_string(other / kIdxRec);
    }
    default: return PokeOutside(b, b.size(), 0, 0, rng);
  }
}

std::string DamageHdr(Bytes& b, Rng& rng) {
  std::string done;
  std::optional<size_t> picked = PickRecord(b, kHdrRec, 400, rng, done);
  if (!picked) return done;
  const size_t at = *picked;
  std::string h = "header " + std::to_string(at / kHdrRec) + ": ";
  switch (rng.Int(0, 7)) {
    case 0: {
      uint16_t old = Get16(b, at);
      Put16(b, at, rng.Pick(std::vector<uint16_t>{0, static_cast<uint16_t>(old + 1), static_cast<uint16_t>(rng.Below(0x10000))}));
      return h + "number " + std::to_string(old) + " -> " + std::to_string(Get16(b, at));
    }
    case 1: b[at + 24] ^= 0x01; return h + "deleted bit flipped";
    case 2: b[at + 24] ^= 0x10; return h + "received bit flipped";
    case 3: b[at + 26] = static_cast<uint8_t>(rng.Int(0, 12)); return h + "board " + std::to_string(b[at + 26]);
    // The text has room for 8 characters, so lengths of 9 to 11 claim more than the field holds.
    case 4: b[at + 33] = static_cast<uint8_t>(rng.Below(12)); return h + "date length " + std::to_string(b[at + 33]);
    case 5: {
      size_t pos = at + 34 + rng.Below(8);
      uint8_t old = b[pos];
      b[pos] = static_cast<uint8_t>(rng.Chance(1, 2) ? '0' + rng.Below(10) : rng.Pick(std::vector<int>{' ', '-', 'x', '$', '+', 0, 0xB0}));
      return h + "date byte " + std::to_string(pos - at - 34) + " " + Hex(old) + " -> " + Hex(b[pos]);
    }
    case 6: {
      // Impossible months and days, odd years, and texts that are no dates at all. The draw below
      // must match the number of entries, which is 10.
      const char* dates[] = {"13-01-24", "00-10-24", "02-30-24", "12-31-80", "01-01-79", "06-15-2024", "ab-cd-ef",
                             "1-2-3", "-1-01-24", "  -  -  "};
      std::string d = dates[rng.Below(10)];
      // Keeps the copy inside the 8-byte field: "06-15-2024" is stored as "06-15-20". A shorter
      // text such as "1-2-3" gets length 5 and leaves three old bytes behind it.
      d.resize(std::min<size_t>(d.size(), 8));
      b[at + 33] = static_cast<uint8_t>(d.size());
      std::copy(d.begin(), d.end(), b.begin() + static_cast<ptrdiff_t>(at + 34));
      return h + "date \"" + d + "\"";
    }
    default: return PokeOutside(b, b.size(), 0, 0, rng);
  }
}

std::string DamageJhr(Bytes& b, Rng& rng) {
  if (b.size() < kJamHdrSize || rng.Chance(1, 6)) return rng.Chance(2, 3) ? Truncate(b, 0, rng) : Append(b, 200, rng);
  // The message headers: where the signature stands behind the base header.
  std::vector<size_t> headers;
  // Tries every offset, since a damaged file cannot be trusted to lead from one header to the
  // next. The 76 bytes required behind each match keep all the offsets used below, up to h + 55,
  // inside the buffer.
  for (size_t at = kJamHdrSize; at + 76 <= b.size(); ++at)
    if (b[at] == 'J' && b[at + 1] == 'A' && b[at + 2] == 'M' && b[at + 3] == 0) headers.push_back(at);
  int kind = rng.Int(0, 9);
  // Kinds 0 to 2 change the base header, which is known to be there; the others are redrawn when
  // no message header was found.
  if (headers.empty() && kind >= 3) kind = rng.Int(0, 2);
  size_t h = headers.empty() ? 0 : rng.Pick(headers);
  std::string m = "header at " + std::to_string(h) + ": ";
  switch (kind) {
    case 0: {
      int32_t v = rng.Pick(std::vector<int32_t>{0, -5, 1000, 0x7FFFFFF0, INT32_MIN, static_cast<int32_t>(rng.Next())});
      Put32(b, 20, static_cast<uint32_t>(v));
      return "BaseMsgNum " + std::to_string(v);
    }
    case 1: Put32(b, 12, rng.Chance(1, 2) ? 0 : static_cast<uint32_t>(rng.Next())); return "ActiveMsgs " + std::to_string(Get32(b, 12));
    case 2: Put32(b, 8, 0xFFFFFFFFu); return "ModCounter 0xFFFFFFFF";
    // Turns a letter into lower case or the closing NUL into a space. A later round no longer
    // finds this header.
    case 3: b[h + rng.Below(4)] ^= 0x20; return m + "signature broken";
    // The attributes are a little-endian 32-bit value at offset 52, so its highest bit is in the
    // byte at 55 and the received bit in the byte at 52.
    case 4: b[h + 55] ^= 0x80; return m + "deleted bit flipped";
    case 5: b[h + 52] ^= 0x08; return m + "received bit flipped";
    case 6: {
      uint32_t v = static_cast<uint32_t>(rng.Next());
      // Moves the date by up to 40 days either way. Negative day counts work through unsigned
      // wrap-around: -3 times 86400 has the same effect as subtracting 259200.
      if (rng.Chance(1, 2)) v = Get32(b, h + 36) + static_cast<uint32_t>(rng.Int(-40, 40)) * 86400u;
      Put32(b, h + 36, v);
      return m + "DateWritten " + std::to_string(v);
    }
    case 7: Put32(b, h + 8, static_cast<uint32_t>(rng.Next())); return m + "SubFieldLen " + Hex(Get32(b, h + 8));
    default: return PokeOutside(b, b.size(), 0, kJamHdrSize, rng);
  }
}

std::string DamageJdx(Bytes& b, size_t jhr_size, Rng& rng) {
  std::string done;
  std::optional<size_t> picked = PickRecord(b, kJdxRec, 80, rng, done);
  if (!picked) return done;
  const size_t at = *picked, n = b.size() / kJdxRec;
  std::string r = "record " + std::to_string(at / kJdxRec) + ": ";
  switch (rng.Int(0, 5)) {
    case 0: {
      int32_t old = static_cast<int32_t>(Get32(b, at + 4));
      // Offsets that miss a header in different ways. For a header file of 5000 bytes they include
      // 5000 (its very end), 5500 (beyond it), a place within the 1024-byte base header, and one
      // up to 80 bytes behind the old value.
      int32_t v = rng.Pick(std::vector<int32_t>{0, static_cast<int32_t>(jhr_size), static_cast<int32_t>(jhr_size) + 500,
                                                rng.Int(1, 1023), old + rng.Int(1, 80), -1,
                                                static_cast<int32_t>(rng.Next())});
      Put32(b, at + 4, static_cast<uint32_t>(v));
      return r + "HdrLoc " + std::to_string(old) + " -> " + std::to_string(v);
    }
    case 1: Put32(b, at, 0xFFFFFFFFu); return r + "MsgToCrc 0xFFFFFFFF";
    case 2: {
      size_t other = rng.Below(n) * kJdxRec;
      // Two records then lead to the same message header, and the one the overwritten record named
      // is lost from the index.
      std::copy_n(b.begin() + other, kJdxRec, b.begin() + at);
      return r + "copy of record " + std::to_string(other / kJdxRec);
    }
    case 3: std::fill_n(b.begin() + at, kJdxRec, 0); return r + "zero-filled";
    default: return PokeOutside(b, b.size(), 0, 0, rng);
  }
}

// Garbage slots at the end of a Hudson base, added to the three parallel
// files alike so that the base still opens.
std::string HudsonTail(const std::string& dir, Rng& rng) {
  Bytes idx = ReadBytes(dir + "/MSGIDX.BBS"), toidx = ReadBytes(dir + "/MSGTOIDX.BBS"), hdr = ReadBytes(dir + "/MSGHDR.BBS");
  int k = rng.Int(1, 12);
  for (int i = 0; i < k; ++i) {
    uint16_t num = static_cast<uint16_t>(rng.Chance(1, 2) ? rng.Int(1, 700) : rng.Below(0x10000));
    // Low byte first: 0x0123 is stored as 23 01, followed by the board.
    idx.push_back(static_cast<uint8_t>(num));
    idx.push_back(static_cast<uint8_t>(num >> 8));
    idx.push_back(static_cast<uint8_t>(rng.Int(1, 10)));
    for (size_t j = 0; j < kToIdxRec; ++j) toidx.push_back(0);
    size_t at = hdr.size();
    // Each slot adds 3, 36 and 187 bytes to the three files, so 4 slots add 12, 144 and 748. The
    // header stays zero in about two of three slots and is random in the rest.
    hdr.resize(at + kHdrRec, 0);
    if (rng.Chance(1, 3))
      for (size_t j = 0; j < kHdrRec; ++j) hdr[at + j] = static_cast<uint8_t>(rng.Below(256));
  }
  WriteBytes(dir + "/MSGIDX.BBS", idx);
  WriteBytes(dir + "/MSGTOIDX.BBS", toidx);
  WriteBytes(dir + "/MSGHDR.BBS", hdr);
  return std::to_string(k) + " garbage slots appended to the index, recipient and header files";
}

}  // namespace

std::vector<std::string> DamageSystem(uint64_t seed, const std::string& drive_c) {
  Rng rng(seed ^ 0xDA4A6EDull);
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(drive_c))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), drive_c).string());
  // Directory iteration has no fixed order. Without sorting, the same seed could damage different
  // files on another host.
  std::sort(files.begin(), files.end());
  std::vector<std::string> done;
  std::vector<bool> chosen(files.size());
  bool any = false;
  // The plain |= does not short-circuit, so each file takes one draw whatever came before.
  for (size_t i = 0; i < files.size(); ++i) any |= (chosen[i] = rng.Chance(1, 3));
  // Makes sure that a tree with files in it never goes undamaged by selection alone.
  if (!any && !files.empty()) chosen[rng.Below(files.size())] = true;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!chosen[i]) continue;
    const std::string path = drive_c + "/" + files[i];
    const std::string name = Upper(fs::path(files[i]).filename().string());
    const std::string ext = Upper(fs::path(files[i]).extension().string());
    Bytes b = ReadBytes(path);
    std::string what;
    // The rounds share `b`, so a later one sees the sizes and values the earlier ones left.
    for (int k = rng.Int(1, 3); k > 0; --k) {
      std::string one;
      if (name == "CONFIG.RA") one = DamageConfig(b, rng);
      else if (name == "MESSAGES.RA") one = DamageAreas(b, rng);
      else if (name == "MSGINFO.BBS") one = DamageInfo(b, rng);
      else if (name == "MSGIDX.BBS") one = DamageIdx(b, rng);
      else if (name == "MSGHDR.BBS") one = DamageHdr(b, rng);
      else if (ext == ".JHR") one = DamageJhr(b, rng);
      else if (ext == ".JDX") {
        // The size is read from disk at this moment. Under one stem ".JDX" sorts before ".JHR", so
        // it is normally the size before this run damages the header file. Without that file, the
        // size of a bare base header stands in.
        fs::path jhr = fs::path(path).replace_extension(".JHR");
        one = DamageJdx(b, fs::exists(jhr) ? fs::file_size(jhr) : 1024, rng);
      } else {
        // The recipient, text and last-read files: never read by the purge.
        one = rng.Chance(1, 3) ? Truncate(b, 1, rng) : PokeOutside(b, b.size(), 0, 0, rng);
      }
      what += (what.empty() ? "" : "; ") + one;
      if (one.rfind("cut", 0) == 0) break;  // one cut is damage enough
    }
    WriteBytes(path, b);
    done.push_back(files[i] + ": " + what);
  }
  // Reads the files again after the loop has written them, so the garbage slots follow whatever
  // damage they already have.
  if (fs::exists(drive_c + "/RA/MSGBASE/MSGHDR.BBS") && rng.Chance(1, 6)) {
    done.push_back("RA/MSGBASE: " + HudsonTail(drive_c + "/RA/MSGBASE", rng));
  }
  if (rng.Chance(1, 12)) {
    // Every file of one base emptied, as a full disk or a kill while the
    // base was being made leaves it.
    std::vector<std::string> stems;
    // A JAM base is named by its path without the extension, "X/GEN.JHR" giving "X/GEN"; a Hudson
    // base by its directory with a closing slash, which also tells the two kinds apart below.
    for (const std::string& f : files) {
      std::string ext = Upper(fs::path(f).extension().string());
      if (ext == ".JHR") stems.push_back(f.substr(0, f.size() - 4));
      if (Upper(fs::path(f).filename().string()) == "MSGINFO.BBS") stems.push_back(fs::path(f).parent_path().string() + "/");
    }
    if (!stems.empty()) {
      std::string stem = rng.Pick(stems);
      // For a JAM stem the length test admits only a four-character ending: "X/GEN.JDT" matches
      // "X/GEN", "X/GENERAL.JHR" does not. For a directory, files in deeper directories are left
      // out.
      for (const std::string& f : files)
        if (f.rfind(stem, 0) == 0 && (stem.back() == '/' ? f.find('/', stem.size()) == std::string::npos
                                                         : f.size() == stem.size() + 4))
          fs::resize_file(drive_c + "/" + f, 0);
      done.push_back(stem + ": every file of the base emptied");
    }
  }
  return done;
}

}  // namespace quentox::testing
