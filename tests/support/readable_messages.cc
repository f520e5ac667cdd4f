/*
 * Rebuilds the list of messages in JAM and Hudson bases straight from file bytes, so that the
 * lists taken before and after a change to the files can be compared. ReadableJam and
 * ReadableHudson load whole files into memory and give each message a number, a board and its
 * content, with the fields a repair may alter set to zero. Lost matches two such lists by board,
 * content and number. FindBases supplies the paths that the two readers take.
 */
#include "support/readable_messages.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "support/le.h"

namespace quentox::testing {

namespace {

namespace fs = std::filesystem;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file of `dir` whose name is `name` in any case; empty when none.
std::string FindIn(const std::string& dir, const std::string& name) {
  // With the error code passed in, a directory that cannot be opened gives no entries instead of
  // an exception, and the result is empty.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (Upper(e.path().filename().string()) == Upper(name)) return e.path().string();
  }
  return {};
}

Bytes Slurp(const std::string& path) {
  // FindIn's empty result for an absent file ends here as zero bytes, so a missing file reads like
  // an empty one.
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies only the part of the range that lies inside `from`: with 100 bytes, at 90 and n 20 add
// 10. A negative start or length adds nothing, so callers may pass damaged offsets unchecked.
void Append(Bytes& to, const Bytes& from, int64_t at, int64_t n) {
  if (at < 0 || n <= 0 || at >= static_cast<int64_t>(from.size())) return;
  n = std::min<int64_t>(n, static_cast<int64_t>(from.size()) - at);
  to.insert(to.end(), from.begin() + at, from.begin() + at + n);
}

constexpr int64_t kBaseHeader = 1024, kFixed = 76;

// The bounds are tested before the signature bytes, which keeps the indexing inside the file. A
// true result also lets callers read the whole fixed header.
bool JamHeaderAt(const Bytes& jhr, int64_t at) {
  return at >= kBaseHeader && at + kFixed <= static_cast<int64_t>(jhr.size()) && jhr[at] == 'J' &&
         jhr[at + 1] == 'A' && jhr[at + 2] == 'M' && jhr[at + 3] == 0;
}

// Read as signed, a damaged value with its top bit set turns negative, which the callers' range
// checks reject.
int32_t S32(const Bytes& b, int64_t at) { return static_cast<int32_t>(Get32(b, static_cast<size_t>(at))); }

// A header's subfields: SubFieldLen bytes behind its fixed header; where
// that length leads outside the file, the subfields that lie there whole,
// up to the next header (its signature where a subfield would begin).
int64_t Subfields(const Bytes& jhr, int64_t at) {
  const int64_t size = static_cast<int64_t>(jhr.size()), from = at + kFixed, subs = S32(jhr, at + 8);
  if (subs >= 0 && from + subs <= size) return subs;
  int64_t len = 0;
  // Each subfield is 8 bytes plus the data length held at its offset 4, so one with 10 data bytes
  // advances len by 18. Every step adds at least 8, so the walk ends.
  while (from + len + 8 <= size && !JamHeaderAt(jhr, from + len)) {
    const int64_t data = S32(jhr, from + len + 4);
    if (data < 0 || from + len + 8 + data > size) break;
    len += 8 + data;
  }
  return len;
}

Bytes JamContent(const Bytes& jhr, const Bytes& jdt, int64_t at) {
  Bytes c(jhr.begin() + at, jhr.begin() + at + kFixed);
  // Zeroed in the copy only, so that a header still matches after these fields are mended; the
  // lengths used below come from the untouched jhr.
  for (size_t field : {8u, 48u, 64u}) Put32(c, field, 0);
  const int64_t subs = Subfields(jhr, at);
  Append(c, jhr, at + kFixed, subs);
  const int64_t ofs = S32(jhr, at + 60), len = S32(jhr, at + 64);
  Append(c, jdt, ofs, len);
  return c;
}

}  // namespace

std::vector<ReadableMessage> ReadableJam(const std::string& base) {
  const fs::path p(base);
  const std::string dir = p.parent_path().string(), stem = p.filename().string();
  const Bytes jhr = Slurp(FindIn(dir, stem + ".JHR")), jdt = Slurp(FindIn(dir, stem + ".JDT")),
              jdx = Slurp(FindIn(dir, stem + ".JDX"));
  const int64_t base_num = jhr.size() >= kBaseHeader ? S32(jhr, 20) : 1;
  const auto deleted = [&](int64_t at) { return (Get32(jhr, static_cast<size_t>(at + 52)) & 0x80000000u) != 0; };
  std::vector<ReadableMessage> found;
  std::set<int64_t> named;    // header places index records lead to
  std::set<int64_t> numbers;  // numbers given out
  // A record's position gives the number: k = 16 is the third record, and with a base number of
  // 101 its message is 103. Two records leading to one header yield two messages.
  for (size_t k = 0; k + 8 <= jdx.size(); k += 8) {
    const uint32_t crc = Get32(jdx, k);
    const int64_t loc = static_cast<int32_t>(Get32(jdx, k + 4));
    if (crc == 0xFFFFFFFFu || loc < 0 || !JamHeaderAt(jhr, loc)) continue;
    named.insert(loc);
    if (deleted(loc)) continue;
    // Numbers begin at 1: a base header whose BaseMsgNum is below 1 is
    // damaged, and its positions give no message a number.
    const int64_t number = base_num + static_cast<int64_t>(k / 8);
    numbers.insert(number);
    found.push_back({base_num >= 1 ? number : -1, 0, JamContent(jhr, jdt, loc)});
  }
  // Header behind header; past bytes that hold none, the next signature.
  // Of the headers no record leads to, the last of a number is the message
  // (a writer appends the new copy of a header it rewrites).
  std::map<int64_t, int64_t> unnamed;  // number -> place
  for (int64_t at = kBaseHeader; at + kFixed <= static_cast<int64_t>(jhr.size());) {
    if (!JamHeaderAt(jhr, at)) {
      ++at;
      continue;
    }
    const int64_t subs = S32(jhr, at + 8);
    const bool whole = subs >= 0 && at + kFixed + subs <= static_cast<int64_t>(jhr.size());
    const int64_t number = S32(jhr, at + 48);
    if (!named.count(at) && !deleted(at) && number >= std::max<int64_t>(base_num, 1) && !numbers.count(number))
      unnamed[number] = at;
    // A length that leads outside the file is not trusted: only the fixed header is stepped over,
    // so that headers lying within the false length are still found.
    at += kFixed + (whole ? subs : 0);
  }
  for (const auto& [number, at] : unnamed) found.push_back({number, 0, JamContent(jhr, jdt, at)});
  return found;
}

std::vector<ReadableMessage> ReadableHudson(const std::string& dir, bool by_index) {
  const Bytes hdr = Slurp(FindIn(dir, "MSGHDR.BBS")), txt = Slurp(FindIn(dir, "MSGTXT.BBS")),
              idx = Slurp(FindIn(dir, "MSGIDX.BBS"));
  const int64_t blocks = static_cast<int64_t>(txt.size() / 256);
  std::vector<ReadableMessage> found;
  std::set<uint16_t> numbers;
  for (size_t k = 0; (k + 1) * 187 <= hdr.size(); ++k) {
    const size_t at = k * 187;
    const uint16_t number = Get16(hdr, at);
    const uint8_t board = hdr[at + 26];
    if ((hdr[at + 24] & 0x01) != 0 || number == 0 || number == 0xFFFF || board < 1 || board > 200) continue;
    if (by_index) {
      // Index entry k belongs to header k by position alone: for k = 2, bytes 6 and 7 hold the
      // number and byte 8 the board, for the header at byte 374.
      if ((k + 1) * 3 > idx.size() || Get16(idx, k * 3) != number || idx[k * 3 + 2] != board) continue;
    }
    Bytes c(hdr.begin() + static_cast<long>(at), hdr.begin() + static_cast<long>(at + 187));
    Put16(c, 0, 0);
    Put16(c, 10, 0);
    const int64_t start = Get16(hdr, at + 8), n = Get16(hdr, at + 10);
    // Clipped to the whole blocks present: with 10 blocks, start 8 and n 5 give 512 bytes. A start
    // of 12 gives a negative length, which Append ignores.
    Append(c, txt, start * 256, std::min(start + n, blocks) * 256 - start * 256);
    found.push_back({numbers.insert(number).second ? number : -1, board, c});
  }
  return found;
}

std::vector<std::string> Lost(const std::vector<ReadableMessage>& before, const std::vector<ReadableMessage>& after) {
  // A multimap, because several messages may share board and content. Each match is erased below,
  // so two equal messages before and one after count as one lost.
  std::multimap<std::pair<uint16_t, Bytes>, int64_t> have;
  for (const ReadableMessage& m : after) have.emplace(std::make_pair(m.board, m.content), m.number);
  std::vector<std::string> lost;
  for (const ReadableMessage& m : before) {
    auto [from, to] = have.equal_range(std::make_pair(m.board, m.content));
    // A message without a number of its own (-1) accepts any copy with its content.
    auto it = std::find_if(from, to, [&](const auto& e) { return m.number < 0 || e.second == m.number; });
    if (it == to) {
      lost.push_back("message " + std::to_string(m.number) + (m.board ? " of board " + std::to_string(m.board) : "") +
                     (from == to ? " is gone" : " is there under another number"));
      continue;
    }
    have.erase(it);
  }
  return lost;
}

BasesBelow FindBases(const std::string& root) {
  BasesBelow b;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string name = Upper(e.path().filename().string());
    if (name.size() > 4 && name.substr(name.size() - 4) == ".JHR") {
      b.jam.push_back((e.path().parent_path() / e.path().stem()).string());
    } else if (name == "MSGHDR.BBS") {
      b.hudson.push_back(e.path().parent_path().string());
    }
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(b.jam.begin(), b.jam.end());
  std::sort(b.hudson.begin(), b.hudson.end());
  return b;
}

}  // namespace quentox::testing
