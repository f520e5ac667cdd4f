// The floor: a purge that does only the reads, locks and writes the message
// bases require, and nothing else, so that the program's time can be set
// beside the least any purge of the same bases could take.
//
// It reads CONFIG.RA and MESSAGES.RA as the program does (RA and the
// QUENTOX_DRIVE_<LETTER> variables, exact spellings only), judges every
// message by the same rules (DaysKill, RecvKill, CountKill) and keeps the I/O
// pattern of the bases:
// - Hudson: the shared index read in windows of 250 records, forward for the
//   age pass and for the count pass's first seek, backward after it; one
//   header read per message visited; per deletion one lock of MSGINFO.BBS
//   byte 406, the counters and the header read afresh under it, the header,
//   recipient and index records and the counters written, the lock released.
// - JAM: the index through a cache of 500 records, reloaded 30 records before
//   the wanted one; one read of the 76-byte fixed header per message visited;
//   per deletion one lock of .JHR byte 0, the base header, the index record
//   and the fixed header read afresh under it, the three written back, the
//   lock released. The size of .JDX is measured at the start and at the end
//   of each walk.
// With --check it reads, of each JAM base, the bytes a check reads: the
// base header, then the index and the headers front to back in windows of
// 64 KiB (the subfields come with the headers they follow), and counts the
// live index records; with --fix-counters the same under the base lock,
// with the header file opened for writing and ActiveMsgs written when it
// differs from that count.
// With --pack-only it packs each JAM base instead: under the lock of .JHR
// byte 0 it reads the index in windows of 64 KiB and, of each live record,
// the fixed header, its subfields and its text, writes the copy (every
// other index record empty, so that the numbers stay) into three new files
// through 64 KiB buffers, flushes them to the disk, renames them over the
// base's files and flushes the directory; the Hudson base the same way,
// once (see PackHudson).
// It prints "examined N deleted M" and exits 0; 1 when the system cannot be
// read. Plain POSIX calls throughout: no buffering (the pack's output aside), no retries beyond the
// lock's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
std::string Counted(const uint8_t* p, size_t cap) {
  size_t n = std::min<size_t>(p[0], cap);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "floor: %s\n", what.c_str());
  std::exit(1);
}

// A DOS path on this host: the drive through its variable, both separators.
std::string HostPath(const std::string& dos) {
  std::string rest = dos;
  std::string out;
  if (rest.size() >= 2 && rest[1] == ':') {
    char var[] = "QUENTOX_DRIVE_X";
    var[sizeof var - 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    const char* root = std::getenv(var);
    if (root == nullptr) Fail(std::string("no ") + var);
    out = root;
    rest = rest.substr(2);
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) out += '/';
  }
  for (char c : rest) out += c == '\\' ? '/' : c;
  return out;
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("cannot open " + path);
  struct stat st;
  if (fstat(fd, &st) != 0) Fail("cannot measure " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) Fail("cannot read " + path);
  close(fd);
  return bytes;
}

int OpenRw(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) Fail("cannot open " + path);
  return fd;
}

// One exclusive byte-range lock, as the program takes it: open-file-
// description locks, retried 150 times 100 ms apart.
bool Lock(int fd, off_t at, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (int attempt = 0; attempt < 150; ++attempt) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (type == F_UNLCK) return false;
    usleep(100000);
  }
  return false;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t Today() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
}

struct Limits {
  int days, recv;
  unsigned count;
};

bool OldByAge(int64_t age, bool received, const Limits& lim) {
  return (received && lim.recv < age) || lim.days < age;
}

uint64_t g_examined = 0, g_deleted = 0;

// ---------------------------------------------------------------------------
// JAM.

constexpr size_t kJamHdr = 1024, kJamFixed = 76, kJamCache = 500, kJamLead = 30;

struct JamBase {
  int hdr = -1, txt = -1, idx = -1;
  int64_t recs = 0;
  std::array<uint8_t, kJamCache * 8> cache;
  int64_t start = -1, loaded = 0;

  void Measure() {
    struct stat st;
    if (fstat(idx, &st) != 0) Fail("cannot measure an index");
    recs = st.st_size / 8;
  }
  // The index record of a position, through the cache.
  const uint8_t* Record(int64_t pos) {
    if (pos < start || pos >= start + loaded) {
      start = std::max<int64_t>(pos - static_cast<int64_t>(kJamLead), 0);
      ssize_t got = pread(idx, cache.data(), cache.size(), start * 8);
      loaded = got < 0 ? 0 : got / 8;
      if (pos >= start + loaded) return nullptr;
    }
    return cache.data() + (pos - start) * 8;
  }
  static bool Empty(const uint8_t* r) {
    return Le32(r) == 0xFFFFFFFFu || static_cast<int32_t>(Le32(r + 4)) < 0;
  }
  void Delete(int64_t pos, uint32_t loc) {
    if (!Lock(hdr, 0, F_WRLCK)) return;
    uint8_t base[kJamHdr], rec[8], fixed[kJamFixed];
    if (pread(hdr, base, sizeof base, 0) == static_cast<ssize_t>(sizeof base) &&
        pread(idx, rec, sizeof rec, pos * 8) == 8 && !Empty(rec) && Le32(rec + 4) == loc &&
        pread(hdr, fixed, sizeof fixed, loc) == static_cast<ssize_t>(sizeof fixed) &&
        (Le32(fixed + 52) & 0x80000000u) == 0) {
      Put32(fixed + 52, Le32(fixed + 52) | 0x80000000u);
      uint32_t active = Le32(base + 12);
      if (active > 0) Put32(base + 12, active - 1);
      Put32(base + 8, Le32(base + 8) + 1);
      std::memset(rec, 0xFF, sizeof rec);
      std::memset(cache.data() + (pos - start) * 8, 0xFF, 8);
      if (pwrite(hdr, fixed, sizeof fixed, loc) == static_cast<ssize_t>(sizeof fixed) &&
          pwrite(idx, rec, sizeof rec, pos * 8) == 8 &&
          pwrite(hdr, base, sizeof base, 0) == static_cast<ssize_t>(sizeof base))
        ++g_deleted;
    }
    Lock(hdr, 0, F_UNLCK);
  }
  // The fixed header of a live record: false when it cannot be read.
  bool Header(const uint8_t* r, uint8_t* fixed) {
    return pread(hdr, fixed, kJamFixed, Le32(r + 4)) == static_cast<ssize_t>(kJamFixed);
  }
};

void PurgeJam(const std::string& path, const Limits& lim) {
  JamBase b;
  b.hdr = OpenRw(path + ".JHR");
  b.txt = OpenRw(path + ".JDT");
  b.idx = OpenRw(path + ".JDX");
  uint8_t base[kJamHdr];
  if (pread(b.hdr, base + 1, kJamHdr - 1, 1) != static_cast<ssize_t>(kJamHdr - 1)) Fail("short " + path);
  uint8_t fixed[kJamFixed];

  b.Measure();
  for (int64_t pos = 0;; ++pos) {
    if (pos >= b.recs) {
      b.Measure();  // a base that grew while we walked
      if (pos >= b.recs) break;
    }
    const uint8_t* r = b.Record(pos);
    if (r == nullptr || JamBase::Empty(r) || !b.Header(r, fixed)) continue;
    if (Le32(fixed + 52) & 0x80000000u) continue;
    ++g_examined;
    int64_t age = Today() - static_cast<int64_t>(Le32(fixed + 36) / 86400);
    if (OldByAge(age, (Le32(fixed + 52) & 0x8u) != 0, lim)) b.Delete(pos, Le32(r + 4));
  }

  b.Measure();
  unsigned counter = 0;
  for (int64_t pos = b.recs - 1; pos >= 0; --pos) {
    const uint8_t* r = b.Record(pos);
    if (r == nullptr || JamBase::Empty(r) || !b.Header(r, fixed)) continue;
    if (Le32(fixed + 52) & 0x80000000u) continue;
    if (++counter > lim.count) b.Delete(pos, Le32(r + 4));
  }
  close(b.hdr);
  close(b.txt);
  close(b.idx);
}

// The check and the repair of the counter.
void CheckJam(const std::string& path, bool fix) {
  constexpr size_t kWindow = 64 * 1024;
  int hdr = open((path + ".JHR").c_str(), fix ? O_RDWR : O_RDONLY);
  int txt = open((path + ".JDT").c_str(), O_RDONLY);
  int idx = open((path + ".JDX").c_str(), O_RDONLY);
  if (hdr < 0 || txt < 0 || idx < 0) Fail("cannot open " + path);
  struct stat st;
  if (fstat(hdr, &st) != 0) Fail("cannot measure " + path);
  const off_t hdr_size = st.st_size;
  if (fstat(txt, &st) != 0 || fstat(idx, &st) != 0) Fail("cannot measure " + path);
  const off_t idx_size = st.st_size;
  if (fix && !Lock(hdr, 0, F_WRLCK)) Fail("cannot lock " + path);
  uint8_t base[kJamHdr];
  if (pread(hdr, base, sizeof base, 0) != static_cast<ssize_t>(sizeof base)) Fail("short " + path);
  std::vector<uint8_t> window(kWindow);
  uint32_t live = 0;
  for (off_t at = 0; at < idx_size; at += static_cast<off_t>(kWindow)) {
    ssize_t got = pread(idx, window.data(), kWindow, at);
    if (got <= 0) Fail("cannot read the index of " + path);
    for (ssize_t k = 0; k + 8 <= got; k += 8) live += !JamBase::Empty(window.data() + k);
  }
  for (off_t at = static_cast<off_t>(kJamHdr); at < hdr_size; at += static_cast<off_t>(kWindow)) {
    if (pread(hdr, window.data(), kWindow, at) <= 0) Fail("cannot read the headers of " + path);
  }
  g_examined += live;
  if (fix && Le32(base + 12) != live) {
    uint8_t bytes[4];
    Put32(bytes, live);
    if (pwrite(hdr, bytes, sizeof bytes, 12) != static_cast<ssize_t>(sizeof bytes)) Fail("cannot write " + path);
  }
  if (fix) Lock(hdr, 0, F_UNLCK);
  close(hdr);
  close(txt);
  close(idx);
}

// ---------------------------------------------------------------------------
// The pack.

// Appends to a new file through a buffer of 64 KiB.
struct Out {
  int fd = -1;
  std::vector<uint8_t> buf;
  int64_t pos = 0;
  void Put(const uint8_t* p, size_t n) {
    buf.insert(buf.end(), p, p + n);
    pos += static_cast<int64_t>(n);
    if (buf.size() >= 65536) Drain();
  }
  void Drain() {
    if (!buf.empty() && write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) Fail("cannot write");
    buf.clear();
  }
};

void PackJam(const std::string& path) {
  const char* kExt[] = {".JHR", ".JDT", ".JDX"};
  int in[3];
  Out out[3];
  for (int i = 0; i < 3; ++i) {
    in[i] = OpenRw(path + kExt[i]);
    out[i].fd = open((path + kExt[i] + ".NEW").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (out[i].fd < 0) Fail("cannot create the new files of " + path);
  }
  if (!Lock(in[0], 0, F_WRLCK)) Fail("cannot lock " + path);
  uint8_t base[kJamHdr];
  if (pread(in[0], base, sizeof base, 0) != static_cast<ssize_t>(sizeof base)) Fail("short " + path);
  struct stat st;
  if (fstat(in[2], &st) != 0) Fail("cannot measure " + path);
  const int64_t recs = st.st_size / 8;
  std::vector<uint8_t> window(65536), sub, text;
  uint8_t fixed[kJamFixed], rec[8];
  uint32_t live = 0;
  out[0].Put(base, sizeof base);
  for (int64_t at = 0; at < recs; at += static_cast<int64_t>(window.size() / 8)) {
    ssize_t got = pread(in[2], window.data(), window.size(), at * 8);
    if (got <= 0) Fail("cannot read the index of " + path);
    for (ssize_t k = 0; k + 8 <= got; k += 8) {
      const uint8_t* r = window.data() + k;
      bool alive = !JamBase::Empty(r) && pread(in[0], fixed, kJamFixed, Le32(r + 4)) == kJamFixed &&
                   (Le32(fixed + 52) & 0x80000000u) == 0;
      if (!alive) {
        std::memset(rec, 0xFF, sizeof rec);
        out[2].Put(rec, sizeof rec);
        continue;
      }
      sub.resize(Le32(fixed + 8));
      text.resize(Le32(fixed + 64));
      if (pread(in[0], sub.data(), sub.size(), Le32(r + 4) + kJamFixed) != static_cast<ssize_t>(sub.size()) ||
          pread(in[1], text.data(), text.size(), Le32(fixed + 60)) != static_cast<ssize_t>(text.size()))
        Fail("cannot read a message of " + path);
      std::memcpy(rec, r, 4);
      Put32(rec + 4, static_cast<uint32_t>(out[0].pos));
      Put32(fixed + 60, static_cast<uint32_t>(out[1].pos));
      out[0].Put(fixed, sizeof fixed);
      out[0].Put(sub.data(), sub.size());
      out[1].Put(text.data(), text.size());
      out[2].Put(rec, sizeof rec);
      ++live;
    }
  }
  Put32(base + 12, live);
  Put32(base + 8, Le32(base + 8) + 1);
  for (Out& o : out) o.Drain();
  if (pwrite(out[0].fd, base, sizeof base, 0) != static_cast<ssize_t>(sizeof base)) Fail("cannot write " + path);
  for (int i = 0; i < 3; ++i) {
    if (fdatasync(out[i].fd) != 0) Fail("cannot flush the new files of " + path);
    if (rename((path + kExt[i] + ".NEW").c_str(), (path + kExt[i]).c_str()) != 0) Fail("cannot rename " + path);
  }
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  int d = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (d < 0 || fsync(d) != 0) Fail("cannot flush the directory of " + path);
  close(d);
  Lock(in[0], 0, F_UNLCK);
  for (int i = 0; i < 3; ++i) {
    close(in[i]);
    close(out[i].fd);
  }
  g_examined += live;
}

// ---------------------------------------------------------------------------
// Hudson.

constexpr size_t kInfo = 406, kIdx = 3, kToIdx = 36, kHdr = 187, kWindow = 250;
constexpr off_t kLockByte = 406;

struct HudsonBoard {
  int info = -1, idx = -1, toidx = -1, hdr = -1, txt = -1;
  uint8_t board = 0;
  std::array<uint8_t, kWindow * kIdx> window;
  int64_t start = 0, count = 0;

  void Read(int64_t at, int64_t n) {
    start = at;
    ssize_t got = pread(idx, window.data(), static_cast<size_t>(n) * kIdx, at * static_cast<int64_t>(kIdx));
    count = got < 0 ? 0 : got / static_cast<ssize_t>(kIdx);
  }
  // Entry i of the window when it is a live message of this board.
  bool Live(int64_t i, uint16_t& num) const {
    const uint8_t* e = window.data() + i * kIdx;
    num = Le16(e);
    return e[2] == board && num != 0xFFFF;
  }
  void Delete(int64_t rec) {
    if (!Lock(info, kLockByte, F_WRLCK)) return;
    uint8_t counters[kInfo], h[kHdr];
    if (pread(info, counters, kInfo, 0) == static_cast<ssize_t>(kInfo) &&
        pread(hdr, h, kHdr, rec * static_cast<int64_t>(kHdr)) == static_cast<ssize_t>(kHdr)) {
      uint8_t area = h[26];
      if ((h[24] & 0x01) == 0) {
        Put16(counters + 4, static_cast<uint16_t>(Le16(counters + 4) - 1));
        if (area >= 1 && area <= 200) {
          uint8_t* a = counters + 6 + 2 * (area - 1);
          Put16(a, static_cast<uint16_t>(Le16(a) - 1));
        }
      }
      h[24] |= 0x01;
      uint8_t to[kToIdx] = {};
      static const char kMarker[] = "* Deleted *";
      to[0] = sizeof kMarker - 1;
      std::memcpy(to + 1, kMarker, sizeof kMarker - 1);
      uint8_t e[kIdx] = {0xFF, 0xFF, area};
      if (pwrite(hdr, h, kHdr, rec * static_cast<int64_t>(kHdr)) == static_cast<ssize_t>(kHdr) &&
          pwrite(toidx, to, kToIdx, rec * static_cast<int64_t>(kToIdx)) == static_cast<ssize_t>(kToIdx) &&
          pwrite(idx, e, kIdx, rec * static_cast<int64_t>(kIdx)) == static_cast<ssize_t>(kIdx) &&
          pwrite(info, counters, kInfo, 0) == static_cast<ssize_t>(kInfo))
        ++g_deleted;
    }
    Lock(info, kLockByte, F_UNLCK);
  }
  bool Header(int64_t rec, uint8_t* h) {
    return pread(hdr, h, kHdr, rec * static_cast<int64_t>(kHdr)) == static_cast<ssize_t>(kHdr);
  }
};

int64_t HudsonDay(const uint8_t* h) {
  std::string date = Counted(h + 33, 8);  // MM-DD-YY
  if (date.size() < 8) return Today();
  int y = std::atoi(date.substr(6).c_str());
  y += y < 80 ? 2000 : 1900;
  return DaysFromCivil(y, static_cast<unsigned>(std::atoi(date.substr(0, 2).c_str())),
                       static_cast<unsigned>(std::atoi(date.substr(3, 2).c_str())));
}

void PurgeHudson(const std::string& dir, uint8_t board, const Limits& lim) {
  HudsonBoard b;
  b.board = board;
  b.info = OpenRw(dir + "MSGINFO.BBS");
  b.idx = OpenRw(dir + "MSGIDX.BBS");
  b.toidx = OpenRw(dir + "MSGTOIDX.BBS");
  b.hdr = OpenRw(dir + "MSGHDR.BBS");
  b.txt = OpenRw(dir + "MSGTXT.BBS");
  uint8_t counters[kInfo];
  if (pread(b.info, counters, kInfo, 0) != static_cast<ssize_t>(kInfo)) Fail("short MSGINFO.BBS");
  uint16_t high = Le16(counters + 2);
  uint8_t h[kHdr];

  // Age pass: forward over the whole index.
  uint16_t num = 0, current = 0;
  for (b.Read(0, kWindow); b.count > 0; b.Read(b.start + b.count, kWindow)) {
    for (int64_t i = 0; i < b.count; ++i) {
      if (!b.Live(i, num) || num <= current) continue;
      current = num;
      int64_t rec = b.start + i;
      if (!b.Header(rec, h)) continue;
      ++g_examined;
      if (OldByAge(Today() - HudsonDay(h), (h[24] & 0x10) != 0, lim)) b.Delete(rec);
    }
  }

  // Count pass: the seek for the highest number, forward from the start;
  // when this board does not hold it, backward from the end.
  int64_t at = -1;
  current = static_cast<uint16_t>(high - 1);
  for (b.Read(0, kWindow); b.count > 0 && at < 0; b.Read(b.start + b.count, kWindow)) {
    for (int64_t i = 0; i < b.count; ++i) {
      if (b.Live(i, num) && num > current) {
        at = i;
        current = num;
        break;
      }
    }
    if (at >= 0) break;
  }
  if (at < 0) current = high;  // SeekPrior from past the end
  unsigned counter = 0;
  int64_t i = at >= 0 ? at : 0;
  bool visit = at >= 0;
  for (;;) {
    if (visit) {
      int64_t rec = b.start + i;
      if (b.Header(rec, h) && ++counter > lim.count) b.Delete(rec);
    }
    visit = false;
    // SeekPrior.
    for (;;) {
      if (--i < 0) {
        if (b.start == 0) break;
        int64_t k = std::min<int64_t>(b.start, kWindow);
        b.Read(b.start - k, k);
        i = b.count - 1;
        if (i < 0) continue;
      }
      if (b.Live(i, num) && num < current) {
        current = num;
        visit = true;
        break;
      }
    }
    if (!visit) break;
  }
  for (int fd : {b.info, b.idx, b.toidx, b.hdr, b.txt}) close(fd);
}

// The Hudson pack, once for the whole base: under the lock of MSGINFO.BBS
// byte 406, the index, recipient and header files read in windows of 250
// records; of each live message (its index record numbered, its header not
// marked deleted) the three records and its text blocks copied, the
// header's first block renumbered; the counters counted afresh.
void PackHudson(const std::string& dir) {
  const char* kName[] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};
  constexpr size_t kBlock = 256;
  int in[5];
  Out out[5];
  for (int i = 0; i < 5; ++i) {
    in[i] = OpenRw(dir + kName[i]);
    out[i].fd = open((dir + kName[i] + ".NEW").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (out[i].fd < 0) Fail("cannot create the new files of " + dir);
  }
  if (!Lock(in[0], kLockByte, F_WRLCK)) Fail("cannot lock " + dir);
  uint8_t info[kInfo];
  if (pread(in[0], info, kInfo, 0) != static_cast<ssize_t>(kInfo)) Fail("short MSGINFO.BBS");
  struct stat st;
  if (fstat(in[3], &st) != 0) Fail("cannot measure MSGHDR.BBS");
  const int64_t slots = st.st_size / static_cast<int64_t>(kHdr);
  std::vector<uint8_t> idx(kWindow * kIdx), to(kWindow * kToIdx), hdr(kWindow * kHdr), text;
  uint16_t active = 0, low = 0, high = Le16(info + 2);
  uint16_t boards[200] = {};
  out[0].Put(info, kInfo);
  for (int64_t at = 0; at < slots; at += static_cast<int64_t>(kWindow)) {
    const int64_t n = std::min<int64_t>(slots - at, static_cast<int64_t>(kWindow));
    auto read_window = [&](int fd, std::vector<uint8_t>& buf, size_t size) {
      const size_t bytes = static_cast<size_t>(n) * size;
      return pread(fd, buf.data(), bytes, at * static_cast<int64_t>(size)) == static_cast<ssize_t>(bytes);
    };
    if (!read_window(in[1], idx, kIdx) || !read_window(in[2], to, kToIdx) || !read_window(in[3], hdr, kHdr))
      Fail("cannot read the base in " + dir);
    for (int64_t k = 0; k < n; ++k) {
      uint8_t* h = hdr.data() + k * static_cast<int64_t>(kHdr);
      const uint8_t* e = idx.data() + k * static_cast<int64_t>(kIdx);
      if (Le16(e) == 0xFFFF || (h[24] & 0x01) != 0) continue;
      const uint16_t num = Le16(h);
      text.resize(Le16(h + 10) * kBlock);
      if (pread(in[4], text.data(), text.size(), static_cast<off_t>(Le16(h + 8)) * static_cast<off_t>(kBlock)) !=
          static_cast<ssize_t>(text.size()))
        Fail("cannot read a text in " + dir);
      Put16(h + 8, static_cast<uint16_t>(out[4].pos / static_cast<int64_t>(kBlock)));
      out[1].Put(e, kIdx);
      out[2].Put(to.data() + k * static_cast<int64_t>(kToIdx), kToIdx);
      out[3].Put(h, kHdr);
      out[4].Put(text.data(), text.size());
      ++active;
      if (h[26] >= 1 && h[26] <= 200) ++boards[h[26] - 1];
      if (low == 0 || num < low) low = num;
      high = std::max(high, num);
    }
  }
  Put16(info, low == 0 ? 1 : low);
  Put16(info + 2, high);
  Put16(info + 4, active);
  for (int b = 0; b < 200; ++b) Put16(info + 6 + 2 * b, boards[b]);
  for (Out& o : out) o.Drain();
  if (pwrite(out[0].fd, info, kInfo, 0) != static_cast<ssize_t>(kInfo)) Fail("cannot write MSGINFO.BBS");
  for (int i = 0; i < 5; ++i) {
    if (fdatasync(out[i].fd) != 0) Fail("cannot flush the new files of " + dir);
    if (rename((dir + kName[i] + ".NEW").c_str(), (dir + kName[i]).c_str()) != 0) Fail("cannot rename in " + dir);
  }
  int d = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (d < 0 || fsync(d) != 0) Fail("cannot flush " + dir);
  close(d);
  Lock(in[0], kLockByte, F_UNLCK);
  for (int i = 0; i < 5; ++i) {
    close(in[i]);
    close(out[i].fd);
  }
  g_examined += active;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (!command.empty() && command != "--check" && command != "--fix-counters" && command != "--pack-only")
    Fail("unknown command " + command);
  const char* ra = std::getenv("RA");
  if (ra == nullptr) Fail("RA is not set");
  std::string home = HostPath(ra);
  if (!home.empty() && home.back() != '/') home += '/';
  std::vector<uint8_t> config = ReadWhole(home + "CONFIG.RA");
  std::vector<uint8_t> areas = ReadWhole(home + "MESSAGES.RA");
  if (config.size() < 1056) Fail("short CONFIG.RA");
  std::string hudson = HostPath(Counted(config.data() + 995, 60));
  if (!hudson.empty() && hudson.back() != '/') hudson += '/';

  bool hudson_packed = false;
  for (size_t off = 0, ordinal = 1; off + 224 <= areas.size(); off += 224, ++ordinal) {
    const uint8_t* r = areas.data() + off;
    if (Counted(r + 4, 40).empty()) continue;
    Limits lim{r[48], r[49], Le16(r + 50)};
    if (r[47] & 0x80) {
      std::string base = Counted(r + 145, 60);
      if (base.empty()) continue;
      if (command.empty()) {
        PurgeJam(HostPath(base), lim);
      } else if (command == "--pack-only") {
        PackJam(HostPath(base));
      } else {
        CheckJam(HostPath(base), command == "--fix-counters");
      }
    } else if (ordinal <= 200 && command.empty()) {
      PurgeHudson(hudson, static_cast<uint8_t>(ordinal), lim);
    } else if (ordinal <= 200 && command == "--pack-only" && !hudson_packed) {
      PackHudson(hudson);
      hudson_packed = true;
    }
  }
  std::printf("examined %llu deleted %llu\n", static_cast<unsigned long long>(g_examined),
              static_cast<unsigned long long>(g_deleted));
  return 0;
}
