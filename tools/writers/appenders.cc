/*
 * Adds single messages to existing Hudson and JAM bases while holding the base's lock, as another
 * program sharing the base would. The constructors open the files and keep them open until
 * destruction, remembering the first error. Each append then locks, reads the base's counters,
 * measures the files, writes text and headers at their ends, then the index entries, and last the
 * updated counters. A failed append leaves its reason in error_ and returns 0 for Hudson or -1 for
 * JAM.
 */
#include "writers/appenders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "msgbase/jam/jam_records.h"

namespace quentox::writers {

namespace {

constexpr off_t kHudsonLockByte = 406;  // just behind MSGINFO.BBS's record
// This byte lies inside the base header that the append itself reads and rewrites. That works
// because fcntl locks are advisory: they hold off other lockers, not reads and writes.
constexpr off_t kJamLockByte = 0;

// The base lock of one append, waited for and let go in the destructor, so
// that no early return leaves it behind.
class PeerLockGuard {
 public:
  // Blocks until the lock is granted. The descriptor must stay open for as long as the guard
  // lives, since the destructor unlocks through it.
  PeerLockGuard(int fd, off_t byte, PeerLock kind) : fd_(fd), byte_(byte), kind_(kind) {
    held_ = Set(F_WRLCK);
  }
  ~PeerLockGuard() {
    if (held_) Set(F_UNLCK);
  }
  PeerLockGuard(const PeerLockGuard&) = delete;
  PeerLockGuard& operator=(const PeerLockGuard&) = delete;
  bool held() const { return held_; }

 private:
  bool Set(short type) {
    // Zeroing the whole structure matters: the open file description commands require l_pid to be
    // 0.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte_;
    fl.l_len = 1;
    // Only taking the lock may have to wait; letting go never does, so it uses the non-waiting
    // command.
    const bool wait = type != F_UNLCK;
    int cmd = kind_ == PeerLock::kOpenFileDescription ? (wait ? F_OFD_SETLKW : F_OFD_SETLK)
                                                      : (wait ? F_SETLKW : F_SETLK);
    // A signal can interrupt the wait, which is no refusal, so the call is repeated.
    while (fcntl(fd_, cmd, &fl) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  int fd_;
  off_t byte_;
  PeerLock kind_;
  bool held_ = false;
};

// Repeats a positioned transfer until all `len` bytes are through; `io(done)`
// moves the bytes from `done` on.
template <class Io>
bool Whole(size_t len, Io io) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = io(done);
    if (n < 0 && errno == EINTR) continue;
    // No progress counts as failure, which is how a read past the end of a short file is caught
    // instead of looping forever. A length of 0 succeeds without any call.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PutAt(int fd, off_t at, std::span<const uint8_t> b) {
  return Whole(b.size(), [&](size_t d) { return pwrite(fd, b.data() + d, b.size() - d, at + static_cast<off_t>(d)); });
}

bool GetAt(int fd, off_t at, std::span<uint8_t> b) {
  return Whole(b.size(), [&](size_t d) { return pread(fd, b.data() + d, b.size() - d, at + static_cast<off_t>(d)); });
}

off_t SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Only a missing file moves on to the next path. Any other error, such as denied permission, ends
// the search with errno intact for the caller's message.
int OpenFirst(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    int fd = open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

template <class Rec>
bool PutRecord(int fd, off_t at, const Rec& rec) {
  auto bytes = EncodeRecord(rec);
  return PutAt(fd, at, bytes);
}

}  // namespace

const char* PeerLockName(PeerLock lock) {
  return lock == PeerLock::kOpenFileDescription ? "OpenFileDescriptionLock" : "ClassicFcntlLock";
}

HudsonAppender::HudsonAppender(const std::string& dir, PeerLock lock) : lock_(lock) {
  // The order must match the kInfo, kIdx, kToIdx, kHdr and kTxt indexes used by Append.
  const char* names[kFiles] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"};
  for (int i = 0; i < kFiles; ++i) {
    fd_[i] = open((dir + "/" + names[i]).c_str(), O_RDWR | O_CLOEXEC);
    // The loop goes on after a failure, so every descriptor gets a value and the destructor can
    // tell which ones to close.
    if (fd_[i] < 0 && error_.empty()) error_ = std::string("open ") + names[i] + ": " + std::strerror(errno);
  }
}

HudsonAppender::~HudsonAppender() {
  for (int fd : fd_)
    if (fd >= 0) close(fd);
}

// 0 can't be mistaken for a message number, as a successful append returns HighMsg + 1, which is
// at least 1.
uint16_t HudsonAppender::Fail(const std::string& what) {
  error_ = what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
  return 0;
}

uint16_t HudsonAppender::Append(const HudsonMsg& msg) {
  if (!ok()) return 0;
  // Fail adds the system's reason whenever errno is set, so a leftover value would end up in
  // messages such as "no message number left".
  errno = 0;
  // Locked before the counters are read; otherwise two writers could see the same HighMsg and hand
  // out the same number.
  PeerLockGuard guard(fd_[kInfo], kHudsonLockByte, lock_);
  if (!guard.held()) return Fail("lock MSGINFO.BBS");
  MsgInfoType::Bytes raw{};
  if (!GetAt(fd_[kInfo], 0, raw)) return Fail("read MSGINFO.BBS");
  MsgInfoType info = MsgInfoType::Decode(raw);
  if (info.HighMsg == 0xFFFF) return Fail("no message number left");

  const off_t txt_size = SizeOf(fd_[kTxt]);
  const off_t hdr_size = SizeOf(fd_[kHdr]);
  const off_t idx_size = SizeOf(fd_[kIdx]);
  const off_t toidx_size = SizeOf(fd_[kToIdx]);
  if (txt_size < 0 || hdr_size < 0 || idx_size < 0 || toidx_size < 0) return Fail("measure the files");
  // Records go at each file's own end, as a program that seeks to the end
  // of every file before it writes.
  const off_t start_rec = txt_size / static_cast<off_t>(MsgTxtType::kSize);
  // Rounded up: a text one byte longer than kCap takes two blocks, and an empty one takes none.
  const size_t blocks = (msg.Text.size() + MsgTxtType::kCap - 1) / MsgTxtType::kCap;
  // The header stores the first block's number in 16 bits, so this check also keeps the cast below
  // from cutting it off.
  if (start_rec + static_cast<off_t>(blocks) > 0xFFFF) return Fail("no text block left");

  HudsonMsg m = msg;
  m.Num = static_cast<uint16_t>(info.HighMsg + 1);
  for (size_t i = 0; i < blocks; ++i) {
    MsgTxtType block{m.Text.substr(i * MsgTxtType::kCap, MsgTxtType::kCap)};
    if (!PutRecord(fd_[kTxt], (start_rec + static_cast<off_t>(i)) * static_cast<off_t>(MsgTxtType::kSize), block))
      return Fail("append to MSGTXT.BBS");
  }
  // Dividing and multiplying back rounds down to a whole record: with three records and a few
  // stray bytes, the new one starts right after the third.
  const off_t hdr_at = hdr_size / static_cast<off_t>(MsgHdrType::kSize) * static_cast<off_t>(MsgHdrType::kSize);
  if (!PutRecord(fd_[kHdr], hdr_at, HudsonHeader(m, static_cast<uint16_t>(start_rec))))
    return Fail("append to MSGHDR.BBS");
  // Called with the lock still held, when text and header are in place but the indexes and
  // MSGINFO.BBS don't show the message yet.
  if (between_appends) between_appends();
  const bool deleted = (m.Attr & kAttrDeleted) != 0;
  const off_t idx_at = idx_size / static_cast<off_t>(MsgIdxType::kSize) * static_cast<off_t>(MsgIdxType::kSize);
  // A message appended as deleted gets the deleted mark in the index, yet it still uses up its
  // number, as HighMsg moves on below.
  if (!PutRecord(fd_[kIdx], idx_at, MsgIdxType{deleted ? kDeletedMsgNum : m.Num, m.Board}))
    return Fail("append to MSGIDX.BBS");
  const off_t toidx_at =
      toidx_size / static_cast<off_t>(MsgToIdxType::kSize) * static_cast<off_t>(MsgToIdxType::kSize);
  if (!PutRecord(fd_[kToIdx], toidx_at, HudsonRecipient(m))) return Fail("append to MSGTOIDX.BBS");

  if (info.HighMsg == 0) info.LowMsg = m.Num;
  info.HighMsg = m.Num;
  if (!deleted) {
    ++info.Active;
    // Boards count from 1 and the array from 0. A board outside the range adds to the total only.
    if (m.Board >= 1 && m.Board <= kHudsonBoards) ++info.AreaActive[m.Board - 1];
  }
  // Written last, so a failure in any step above leaves the counters on disk as they were.
  if (!PutRecord(fd_[kInfo], 0, info)) return Fail("write MSGINFO.BBS");
  return m.Num;
}

JamAppender::JamAppender(const std::string& base, PeerLock lock) : lock_(lock) {
  const char* exts[kFiles] = {"JHR", "JDT", "JDX"};
  for (int i = 0; i < kFiles; ++i) {
    std::string upper = base + "." + exts[i], lower = upper;
    // Starts behind the dot, so only the extension changes and the base path keeps its case. The
    // arithmetic relies on the extensions being all capitals.
    for (size_t k = base.size() + 1; k < lower.size(); ++k) lower[k] = static_cast<char>(lower[k] - 'A' + 'a');
    fd_[i] = OpenFirst({upper, lower});
    if (fd_[i] < 0 && error_.empty()) error_ = "open " + upper + ": " + std::strerror(errno);
  }
}

JamAppender::~JamAppender() {
  for (int fd : fd_)
    if (fd >= 0) close(fd);
}

int32_t JamAppender::Fail(const std::string& what) {
  error_ = what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
  return -1;
}

int32_t JamAppender::Append(const JamMsg& msg) {
  if (!ok()) return -1;
  errno = 0;
  PeerLockGuard guard(fd_[kJhr], kJamLockByte, lock_);
  if (!guard.held()) return Fail("lock the .JHR");
  JamHdrBytes raw{};
  if (!GetAt(fd_[kJhr], 0, raw)) return Fail("read the base header");
  JamHdrType base;
  DecodeJamHdr(raw, base);

  const off_t jhr_size = SizeOf(fd_[kJhr]);
  const off_t jdt_size = SizeOf(fd_[kJdt]);
  const off_t jdx_size = SizeOf(fd_[kJdx]);
  if (jhr_size < 0 || jdt_size < 0 || jdx_size < 0) return Fail("measure the files");
  // Offsets are stored as int32_t. Stopping at half the range leaves about a gigabyte for what
  // this append adds.
  if (jhr_size > INT32_MAX / 2 || jdt_size > INT32_MAX / 2) return Fail("base too large");
  const off_t pos = jdx_size / static_cast<off_t>(JamIdxSize);
  // A message's number follows from its place in the index: with BaseMsgNum 1 and 40 entries, the
  // new one is 41.
  const int32_t num = static_cast<int32_t>(base.BaseMsgNum + pos);

  // Encoded first because the fixed header records their total length.
  std::vector<uint8_t> subs = JamSubfieldBytes(msg);
  JamMsgHdrType h = JamFixedHeader(msg, static_cast<uint32_t>(pos), num, static_cast<int32_t>(jdt_size),
                                   static_cast<int32_t>(subs.size()));
  std::vector<uint8_t> rec(JamMsgHdrSize);
  EncodeJamMsgHdr(h, std::span<uint8_t, JamMsgHdrSize>(rec.data(), JamMsgHdrSize));
  rec.insert(rec.end(), subs.begin(), subs.end());
  if (!PutAt(fd_[kJhr], jhr_size, rec)) return Fail("append to the .JHR");
  const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(msg.Text.data()), msg.Text.size());
  if (!PutAt(fd_[kJdt], jdt_size, text)) return Fail("append to the .JDT");
  std::array<uint8_t, JamIdxSize> idx;
  // The entry points to the old end of the .JHR, where the header was just written; header and
  // text therefore go in before it.
  EncodeJamIdx({msg.MsgToCrc, static_cast<int32_t>(jhr_size)}, idx);
  if (!PutAt(fd_[kJdx], pos * static_cast<off_t>(JamIdxSize), idx)) return Fail("append to the .JDX");

  if ((msg.Attr1 & Jam_Deleted) == 0) ++base.ActiveMsgs;
  // Raised for deleted messages too, since the counter tells other programs that the base has
  // changed.
  ++base.ModCounter;
  EncodeJamHdr(base, raw);
  if (!PutAt(fd_[kJhr], 0, raw)) return Fail("write the base header");
  return num;
}

}  // namespace quentox::writers
