#include "msgbase/jam/jam_maint.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "host/failure.h"
#include "msgbase/jam/jam_records.h"
#include "util/shfile.h"
#include "util/stream.h"
#include "util/strutil.h"

namespace quentox {

namespace {

constexpr size_t kMaxMsgPath = 124;
constexpr uint8_t kReadShared = fmReadOnly | fmDenyNone;
constexpr uint8_t kWriteShared = fmReadWrite | fmDenyNone;

std::string N(int64_t v) { return std::to_string(v); }

// The three files a scan reads, open, with their lengths.
struct JamFiles {
  const std::array<std::string, 4>& names;
  FileObj jhr, jdt, jdx;
  int64_t jhr_size = 0, jdt_size = 0, jdx_size = 0;
  JamHdrType base{};

  explicit JamFiles(const std::array<std::string, 4>& n) : names(n) {}

  // 0, or the code of the open that failed. The header file is opened for
  // writing when the base lock is to be taken on it.
  uint16_t Open(bool for_lock) {
    uint16_t code = OpenBytes(jhr, names[0], for_lock ? kWriteShared : kReadShared);
    if (code == 0) code = OpenBytes(jdt, names[1], kReadShared);
    if (code == 0) code = OpenBytes(jdx, names[2], kReadShared);
    if (code == 0) code = Measure();
    return code;
  }
  uint16_t Measure() {
    IOResult();
    jhr_size = FileSizeRecs(jhr);
    jdt_size = FileSizeRecs(jdt);
    jdx_size = FileSizeRecs(jdx);
    return IOResult();
  }
  uint16_t ReadBaseHeader() {
    JamHdrBytes bytes;
    uint16_t code = ReadExactlyAt(jhr, 0, bytes.data(), bytes.size());
    if (code == 0) DecodeJamHdr(bytes, base);
    return code;
  }
  int64_t Records() const { return jdx_size / static_cast<int64_t>(JamIdxSize); }
};

// What one index record leads to.
struct Entry {
  enum class Kind { kEmpty, kBad, kDeleted, kLive };
  Kind kind = Kind::kEmpty;
  JamIdxType idx;
  JamMsgHdrType hdr;  // the fields Read names; the whole header is in raw
  JamMsgHdrBytes raw{};
  std::string why;  // kBad: what is wrong
  bool text_outside = false;
};

class Scanner {
 public:
  explicit Scanner(JamFiles& f) : f_(f), idx_(f.jdx), hdr_(f.jhr) {}

  // Reads and judges index record k; false when a read failed (code()).
  bool Read(int64_t k, Entry* e) {
    // Only what every entry sets is reset: a check judges a million of them.
    e->kind = Entry::Kind::kEmpty;
    e->why.clear();
    e->text_outside = false;
    const uint8_t* p = idx_.At(k * static_cast<int64_t>(JamIdxSize), JamIdxSize);
    if (p == nullptr) return Failed(idx_.code());
    DecodeJamIdx(std::span<const uint8_t, JamIdxSize>(p, JamIdxSize), e->idx);
    if (IsEmptyIdx(e->idx)) return true;
    const int64_t loc = e->idx.HdrLoc;
    const int64_t number = static_cast<int64_t>(f_.base.BaseMsgNum) + k;
    e->kind = Entry::Kind::kBad;
    if (loc < static_cast<int64_t>(JamHdrSize)) {
      e->why = "its HdrLoc " + N(loc) + " lies inside the base header";
      return true;
    }
    if (loc + static_cast<int64_t>(JamMsgHdrSize) > f_.jhr_size) {
      e->why = "its HdrLoc " + N(loc) + " lies past the end of " + f_.names[0] + " (" + N(f_.jhr_size) + " bytes)";
      return true;
    }
    const uint8_t* h = hdr_.At(loc, JamMsgHdrSize);
    if (h == nullptr) return Failed(hdr_.code());
    std::memcpy(e->raw.data(), h, JamMsgHdrSize);
    // The fields a scan judges and a pack moves by; the others stay in raw.
    std::copy_n(h + jammsghdr::Signature, 4, e->hdr.Signature.begin());
    e->hdr.SubFieldLen = static_cast<int32_t>(Load32(h + jammsghdr::SubFieldLen));
    e->hdr.MsgNum = static_cast<int32_t>(Load32(h + jammsghdr::MsgNum));
    e->hdr.Attr1 = Load32(h + jammsghdr::Attr1);
    e->hdr.TextOfs = static_cast<int32_t>(Load32(h + jammsghdr::TextOfs));
    e->hdr.TextLen = static_cast<int32_t>(Load32(h + jammsghdr::TextLen));
    const int64_t subs = e->hdr.SubFieldLen;
    if (std::memcmp(e->hdr.Signature.data(), JamSignature.data(), JamSignature.size()) != 0) {
      e->why = "no message header at " + N(loc) + " (no JAM signature)";
    } else if (e->hdr.MsgNum != number) {
      e->why = "the header at " + N(loc) + " carries the number " + N(e->hdr.MsgNum);
    } else if (subs < 0 || loc + static_cast<int64_t>(JamMsgHdrSize) + subs > f_.jhr_size) {
      e->why = "the header at " + N(loc) + " gives " + N(subs) + " bytes of subfields, past the end of " + f_.names[0];
    } else if (!SubfieldsFit(loc + static_cast<int64_t>(JamMsgHdrSize), subs)) {
      if (hdr_.code() != 0) return Failed(hdr_.code());
      e->why = "the subfields of the header at " + N(loc) + " do not fit the " + N(subs) + " bytes it gives them";
    } else if ((e->hdr.Attr1 & Jam_Deleted) != 0) {
      e->kind = Entry::Kind::kDeleted;
    } else {
      e->kind = Entry::Kind::kLive;
      const int64_t ofs = e->hdr.TextOfs, len = e->hdr.TextLen;
      e->text_outside = ofs < 0 || len < 0 || ofs + len > f_.jdt_size;
    }
    return true;
  }

  uint16_t code() const { return code_; }

 private:
  bool Failed(uint16_t code) {
    code_ = code != 0 ? code : kErrShortRead;
    return false;
  }

  // Each subfield's head and data inside the `len` bytes at `at`; a tail
  // too short for a head is passed over, as readers do. Subfields that fit
  // the window are walked in it; longer ones head by head, so that no
  // length read from the file sizes a buffer.
  bool SubfieldsFit(int64_t at, int64_t len) {
    const uint8_t* all = len >= static_cast<int64_t>(JamSubHeadSize) && len <= static_cast<int64_t>(WindowReader::kWindowSize)
                             ? hdr_.At(at, static_cast<size_t>(len))
                             : nullptr;
    int64_t off = 0;
    while (len - off >= static_cast<int64_t>(JamSubHeadSize)) {
      const uint8_t* head = all != nullptr ? all + off : hdr_.At(at + off, JamSubHeadSize);
      if (head == nullptr) return false;
      const int64_t data = static_cast<int32_t>(Load32(head + jamsub::DatLen));
      if (data < 0 || data > len - off - static_cast<int64_t>(JamSubHeadSize)) return false;
      off += static_cast<int64_t>(JamSubHeadSize) + data;
    }
    return true;
  }

  JamFiles& f_;
  WindowReader idx_, hdr_;
  uint16_t code_ = 0;
};

// What one pass over the index found, and what a pack would make of it.
struct Totals {
  uint32_t live = 0;
  int64_t first_live = -1;  // index position of the first live message
  int64_t hdr_bytes = 0;    // the live messages' headers with their subfields
  int64_t txt_bytes = 0;    // and their texts
  uint32_t moved = 0;       // live messages whose header or text would lie elsewhere
};

// Walks the whole index, adding what is wrong to `r` and counting into `t`.
// 0, or the code of a read that failed.
uint16_t Scan(JamFiles& f, CheckReport& r, Totals& t) {
  Scanner sc(f);
  Entry e;
  for (int64_t k = 0; k < f.Records(); ++k) {
    if (!sc.Read(k, &e)) return sc.code();
    // Made only for a finding told in words.
    auto number = [&] { return "message " + N(static_cast<int64_t>(f.base.BaseMsgNum) + k); };
    switch (e.kind) {
      case Entry::Kind::kEmpty:
        break;
      case Entry::Kind::kBad:
        r.Add(FindingKind::kEntry, 0,
              r.Tells(FindingKind::kEntry) ? number() + " (index record " + N(k) + "): " + e.why : std::string());
        break;
      case Entry::Kind::kDeleted:
        r.Add(FindingKind::kHalfDeleted, 0,
              r.Tells(FindingKind::kHalfDeleted)
                  ? number() + ": its header is marked deleted, but its index record is live (a deletion cut short)"
                  : std::string());
        break;
      case Entry::Kind::kLive: {
        if (t.first_live < 0) t.first_live = k;
        if (e.text_outside) {
          r.Add(FindingKind::kText, 0,
                r.Tells(FindingKind::kText)
                    ? number() + ": its text (" + N(e.hdr.TextLen) + " bytes at " + N(e.hdr.TextOfs) + ") lies outside " +
                          f.names[1] + " (" + N(f.jdt_size) + " bytes)"
                    : std::string());
        }
        const int64_t new_loc = static_cast<int64_t>(JamHdrSize) + t.hdr_bytes;
        if (new_loc != e.idx.HdrLoc || t.txt_bytes != e.hdr.TextOfs) ++t.moved;
        ++t.live;
        t.hdr_bytes += static_cast<int64_t>(JamMsgHdrSize) + e.hdr.SubFieldLen;
        t.txt_bytes += std::max<int64_t>(e.hdr.TextLen, 0);
        break;
      }
    }
  }
  r.messages[0] = t.live;
  return 0;
}

// Opens the base's files and reads its base header, reporting what makes
// the files unfit to be scanned at all. False when they are.
bool OpenForScan(JamFiles& f, CheckReport& r, bool for_lock) {
  for (size_t i : {size_t{1}, size_t{2}}) {
    if (!FileExist(f.names[i])) r.Add(FindingKind::kFiles, 0, f.names[i] + " is missing");
  }
  if (r.Count(0, FindingKind::kFiles) > 0) return false;
  host::ClearFailure();
  if (uint16_t code = f.Open(for_lock)) {
    r.Unreadable(FailureWords("cannot open " + f.names[0], code));
    return false;
  }
  if (f.jhr_size < static_cast<int64_t>(JamHdrSize)) {
    r.Add(FindingKind::kFiles, 0, f.names[0] + " is " + N(f.jhr_size) + " bytes, shorter than its base header");
    return false;
  }
  return true;
}

// The findings of the base header and the index file's length, once the
// base header is read.
void JudgeBaseHeader(JamFiles& f, CheckReport& r) {
  if (f.base.Signature != JamSignature)
    r.Add(FindingKind::kFiles, 0, f.names[0] + " does not begin with a JAM base header (no signature)");
  if (int64_t rest = f.jdx_size % static_cast<int64_t>(JamIdxSize))
    r.Add(FindingKind::kFiles, 0, f.names[2] + " ends in a partial index record of " + N(rest) + " bytes");
}

void JudgeCounter(const JamFiles& f, const Totals& t, CheckReport& r) {
  if (f.base.ActiveMsgs == t.live) return;
  r.wrong_counters.push_back(CounterValue{"ActiveMsgs", 0, f.base.ActiveMsgs, t.live});
  r.Add(FindingKind::kCounter, 0,
        "ActiveMsgs is " + N(f.base.ActiveMsgs) + ", but " + N(t.live) + " messages are live");
}

// The JAM format's part in a pack and a repair (msgbase/maint.h).
class JamFormat final : public BaseFormat {
 public:
  JamFormat(const std::array<std::string, 4>& names, PackFiles files)
      : names_(names), files_(std::move(files)), f_(names_) {}

  PackFiles Files() const override { return files_; }
  std::vector<std::string> Names() const override { return {names_.begin(), names_.end()}; }
  bool Open(CheckReport& r) override { return OpenForScan(f_, r, true); }
  FileObj& LockFile() override { return f_.jhr; }

  bool Plan(PackReport& pack) override {
    CheckReport r;
    t_ = Totals();
    uint16_t code = f_.Measure();
    if (code == 0) code = f_.ReadBaseHeader();
    if (code == 0) {
      JudgeBaseHeader(f_, r);
      code = Scan(f_, r, t_);
    }
    if (code != 0) return Refuse(pack, "cannot be read", FailureWords("cannot read the base", code));
    if (!r.Sound()) {
      auto [brief, why] = Unfit(r);
      return Refuse(pack, brief, why);
    }
    // Every index record stays, so that BaseMsgNum and every number stay.
    pack.bytes_before = f_.jhr_size + f_.jdt_size + f_.jdx_size;
    hdr_after_ = static_cast<int64_t>(JamHdrSize) + t_.hdr_bytes;
    idx_after_ = f_.Records() * static_cast<int64_t>(JamIdxSize);
    pack.bytes_after = hdr_after_ + t_.txt_bytes + idx_after_;
    pack.kept = t_.live;
    pack.moved = t_.moved;
    if (pack.NothingToReclaim()) return false;
    if (hdr_after_ > std::numeric_limits<int32_t>::max() || t_.txt_bytes > std::numeric_limits<int32_t>::max())
      return Refuse(pack, "too big", "the packed files would pass the 2 GiB that JAM offsets reach");
    return true;
  }

  // Header, index and text file, in the order of Files().
  std::optional<CopyFault> Copy(std::span<SequentialWriter> out) override {
    SequentialWriter &hdr_out = out[0], &idx_out = out[1], &txt_out = out[2];
    JamHdrType base = f_.base;
    base.ActiveMsgs = t_.live;
    ++base.ModCounter;
    JamHdrBytes base_bytes;
    EncodeJamHdr(base, base_bytes);
    hdr_out.Write(base_bytes);
    Scanner sc(f_);
    Entry e;
    uint32_t copied = 0;
    for (int64_t k = 0; k < f_.Records(); ++k) {
      if (!sc.Read(k, &e)) return CopyFault{"cannot read the base", sc.code()};
      JamIdxType idx = JamIdxEmpty;
      if (e.kind == Entry::Kind::kLive) {
        idx.MsgToCrc = e.idx.MsgToCrc;
        idx.HdrLoc = static_cast<int32_t>(hdr_out.position());
        Store32(e.raw.data() + jammsghdr::TextOfs, static_cast<uint32_t>(txt_out.position()));
        hdr_out.Write(e.raw);
        hdr_out.CopyFrom(f_.jhr, int64_t{e.idx.HdrLoc} + static_cast<int64_t>(JamMsgHdrSize), e.hdr.SubFieldLen);
        txt_out.CopyFrom(f_.jdt, e.hdr.TextOfs, e.hdr.TextLen);
        ++copied;
      } else if (e.kind == Entry::Kind::kBad) {
        return CopyFault{};
      }
      std::array<uint8_t, JamIdxSize> raw;
      EncodeJamIdx(idx, raw);
      idx_out.Write(raw);
      for (SequentialWriter* w : {&hdr_out, &txt_out, &idx_out})
        if (w->code() != 0) return CopyFault{"cannot write the new files", w->code()};
    }
    // The plan and the copy agree to the byte: the base was locked, so a
    // difference is a change nobody may have made.
    if (copied != t_.live || hdr_out.position() != hdr_after_ || txt_out.position() != t_.txt_bytes ||
        idx_out.position() != idx_after_)
      return CopyFault{};
    return std::nullopt;
  }

  bool Count(CheckReport& r, std::vector<CounterValue>* wrong, uint16_t* code) override {
    Totals t;
    *code = f_.Measure();
    if (*code == 0) *code = f_.ReadBaseHeader();
    if (*code == 0) *code = Scan(f_, r, t);
    if (*code != 0) return false;
    if (f_.base.ActiveMsgs != t.live) wrong->push_back(CounterValue{"ActiveMsgs", 0, f_.base.ActiveMsgs, t.live});
    return true;
  }

  uint16_t WriteCounters(const std::vector<CounterValue>& wrong, std::string* file) override {
    *file = names_[0];
    uint8_t bytes[4];
    Store32(bytes, wrong.front().truth);
    return WriteBytesAt(f_.jhr, jamhdr::ActiveMsgs, bytes, sizeof bytes);
  }

 private:
  static bool Refuse(PackReport& pack, std::string brief, std::string why) {
    PassedOver(pack, std::move(brief), std::move(why));
    return false;
  }

  std::array<std::string, 4> names_;
  PackFiles files_;
  JamFiles f_;
  Totals t_;
  int64_t hdr_after_ = 0, idx_after_ = 0;
};

}  // namespace

JamMaintenance::JamMaintenance(const std::string& path) : path_(path.substr(0, kMaxMsgPath)) {}

std::string JamMaintenance::Describe() const { return "the JAM base " + path_; }

std::array<std::string, 4> JamMaintenance::Names() const {
  size_t cut = LastSeparator(path_);
  std::string stem = path_.substr(cut);
  const std::string names[] = {stem + ".JHR", stem + ".JDT", stem + ".JDX", stem + ".JLR"};
  const std::string_view views[] = {names[0], names[1], names[2], names[3]};
  std::vector<std::string> chosen = BaseFileNames(std::string_view(path_).substr(0, cut), views, 3);
  return {chosen[0], chosen[1], chosen[2], chosen[3]};
}

std::string JamMaintenance::Key() {
  std::string host;
  if (host::MapPath(Names()[0], &host) != 0) return Describe();
  return host;
}

// As the message base object judges it: the header file is there and some
// file of the base holds a byte.
bool JamMaintenance::Exists() {
  std::array<std::string, 4> names = Names();
  if (!FileExist(names[0])) return false;
  for (const std::string& name : names)
    if (SizeFile(name) > 0) return true;
  return false;
}

// The header file first: it carries the base lock.
PackFiles JamMaintenance::FilesOfPack(const std::array<std::string, 4>& names) const {
  PackFiles p;
  size_t cut = LastSeparator(names[0]);
  p.dir = names[0].substr(0, cut);
  std::string jhr = names[0].substr(cut);
  p.record = jhr.substr(0, jhr.size() - 3) + (PackFiles::SmallExtension(jhr) ? "jpk" : "JPK");
  p.lock_start = 0;
  for (size_t i : {size_t{0}, size_t{2}, size_t{1}}) p.files.push_back(names[i].substr(LastSeparator(names[i])));
  return p;
}

// The names as the area spells them: the listing is asked in any case.
bool JamMaintenance::MayNeedRecovery() const {
  return PackMayBeCutShort(FilesOfPack({path_ + ".JHR", path_ + ".JDT", path_ + ".JDX", path_ + ".JLR"}));
}

PackRecovery JamMaintenance::Recover() { return RecoverPack(FilesOfPack(Names())); }

CheckReport JamMaintenance::Check() {
  CheckReport r;
  std::array<std::string, 4> names = Names();
  if (!Exists()) {
    r.state = CheckReport::State::kNoBase;
    return r;
  }
  JamFiles f(names);
  if (!OpenForScan(f, r, false)) return r;
  if (uint16_t code = f.ReadBaseHeader()) return r.Unreadable(FailureWords("cannot read " + names[0], code));
  JudgeBaseHeader(f, r);
  Totals t;
  if (uint16_t code = Scan(f, r, t)) return r.Unreadable(FailureWords("cannot read the base", code));
  r.counted = true;
  JudgeCounter(f, t, r);
  return r;
}

FixReport JamMaintenance::FixCounters() {
  std::array<std::string, 4> names = Names();
  if (!Exists()) {
    FixReport fix;
    fix.outcome = FixReport::Outcome::kNoBase;
    return fix;
  }
  JamFormat format(names, FilesOfPack(names));
  return RunRepair(format);
}

PackReport JamMaintenance::Pack() {
  std::array<std::string, 4> names = Names();
  if (!Exists()) {
    PackReport pack;
    pack.outcome = PackReport::Outcome::kNoBase;
    return pack;
  }
  JamFormat format(names, FilesOfPack(names));
  return RunPack(format);
}

}  // namespace quentox
