#include "msgbase/hudson/hudson_maint.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "host/failure.h"
#include "msgbase/hudson/hudson_records.h"
#include "util/shfile.h"
#include "util/stream.h"
#include "util/strutil.h"

namespace quentox {

namespace {

enum FileIndex : size_t { kInfo, kIdx, kToIdx, kHdr, kTxt, kFileCount };
constexpr std::string_view kNames[kFileCount] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS",
                                                 "MSGTXT.BBS"};
constexpr int64_t kRecSize[kFileCount] = {MsgInfoType::kSize, MsgIdxType::kSize, MsgToIdxType::kSize, MsgHdrType::kSize,
                                          MsgTxtType::kSize};
constexpr int64_t kSlotBytes = MsgIdxType::kSize + MsgToIdxType::kSize + MsgHdrType::kSize;
// The base lock: one byte of MSGINFO.BBS, just behind its record.
constexpr int32_t kLockStart = MsgInfoType::kSize;
constexpr size_t kStartRecOffset = 8;  // MsgHdrType's StartRec
constexpr uint8_t kReadShared = fmReadOnly | fmDenyNone;
constexpr uint8_t kWriteShared = fmReadWrite | fmDenyNone;

std::string N(int64_t v) { return std::to_string(v); }
bool ValidBoard(uint16_t b) { return b >= 1 && b <= kHudsonBoards; }

struct HudsonFiles {
  const std::array<std::string, 5>& names;
  std::array<FileObj, kFileCount> f;
  std::array<int64_t, kFileCount> size{};
  MsgInfoType info;

  explicit HudsonFiles(const std::array<std::string, 5>& n) : names(n) {}

  // MSGINFO.BBS is opened for writing when the base lock is to be taken.
  uint16_t Open(bool for_lock) {
    for (size_t i = 0; i < kFileCount; ++i) {
      if (uint16_t code = OpenBytes(f[i], names[i], i == kInfo && for_lock ? kWriteShared : kReadShared)) return code;
    }
    return Measure();
  }
  uint16_t Measure() {
    IOResult();
    for (size_t i = 0; i < kFileCount; ++i) size[i] = FileSizeRecs(f[i]);
    return IOResult();
  }
  uint16_t ReadInfo() {
    MsgInfoType::Bytes bytes;
    uint16_t code = ReadExactlyAt(f[kInfo], 0, bytes.data(), bytes.size());
    if (code == 0) info = MsgInfoType::Decode(bytes);
    return code;
  }
  int64_t Slots() const { return size[kHdr] / kRecSize[kHdr]; }
  int64_t Blocks() const { return size[kTxt] / kRecSize[kTxt]; }
};

// One slot: its three records and what they make.
struct Slot {
  enum class Kind { kBad, kDeleted, kHalfDeleted, kLive };
  Kind kind = Kind::kBad;
  MsgIdxType idx;
  MsgHdrType hdr;
  MsgIdxType::Bytes idx_raw{};
  MsgToIdxType::Bytes to_raw{};
  MsgHdrType::Bytes hdr_raw{};
  uint16_t board = 0;     // the board it concerns, 0 for none
  bool numbered = false;  // its number counts for LowMsg and HighMsg
  uint16_t number = 0;
  std::string why;  // kBad, kHalfDeleted
  bool text_outside = false;
};

class Scanner {
 public:
  explicit Scanner(HudsonFiles& f) : f_(f), idx_(f.f[kIdx]), to_(f.f[kToIdx]), hdr_(f.f[kHdr]) {}

  // Reads and judges slot k; false when a read failed (code()).
  bool Read(int64_t k, Slot* s) {
    *s = Slot();
    const uint8_t* i = idx_.At(k * kRecSize[kIdx], MsgIdxType::kSize);
    if (i == nullptr) return Failed(idx_.code());
    std::copy_n(i, MsgIdxType::kSize, s->idx_raw.begin());
    const uint8_t* t = to_.At(k * kRecSize[kToIdx], MsgToIdxType::kSize);
    if (t == nullptr) return Failed(to_.code());
    std::copy_n(t, MsgToIdxType::kSize, s->to_raw.begin());
    const uint8_t* h = hdr_.At(k * kRecSize[kHdr], MsgHdrType::kSize);
    if (h == nullptr) return Failed(hdr_.code());
    std::copy_n(h, MsgHdrType::kSize, s->hdr_raw.begin());
    s->idx = MsgIdxType::Decode(s->idx_raw);
    s->hdr = MsgHdrType::Decode(s->hdr_raw);
    const bool header_deleted = (s->hdr.MsgAttr & kAttrDeleted) != 0;
    s->board = ValidBoard(s->idx.Area) ? s->idx.Area : 0;
    if (s->idx.MsgNum == kDeletedMsgNum) {
      // A deleted slot keeps its board in the index and its number in the
      // header; a header of another board there is no message's.
      s->number = s->hdr.MsgNum;
      const bool its_header = s->hdr.Area == s->idx.Area;
      s->numbered = its_header && s->number != 0 && s->number != kDeletedMsgNum;
      s->kind = Slot::Kind::kDeleted;
      if (its_header && !header_deleted) {
        s->kind = Slot::Kind::kHalfDeleted;
        s->why = "its index entry is marked deleted, but its header is not";
      }
      return true;
    }
    s->number = s->idx.MsgNum;
    if (!ValidBoard(s->idx.Area)) {
      s->why = "its index entry names board " + N(s->idx.Area);
    } else if (s->hdr.MsgNum != s->idx.MsgNum) {
      s->why = "the header in its slot carries the number " + N(s->hdr.MsgNum);
    } else if (s->hdr.Area != s->idx.Area) {
      s->why = "the header in its slot is one of board " + N(s->hdr.Area);
    } else if (header_deleted) {
      s->kind = Slot::Kind::kHalfDeleted;
      s->numbered = true;
      s->why = "its header is marked deleted, but its index entry is live";
    } else {
      s->kind = Slot::Kind::kLive;
      s->numbered = true;
      s->text_outside = int64_t{s->hdr.StartRec} + s->hdr.NumRecs > f_.Blocks();
    }
    return true;
  }

  uint16_t code() const { return code_; }

 private:
  bool Failed(uint16_t code) {
    code_ = code != 0 ? code : kErrShortRead;
    return false;
  }

  HudsonFiles& f_;
  WindowReader idx_, to_, hdr_;
  uint16_t code_ = 0;
};

// What one pass over the slots found, and what a pack would make of it.
struct Totals {
  std::array<uint32_t, kMaxBoard + 1> live{};  // [0]: all boards
  std::optional<uint16_t> lowest_live, highest_live, lowest_numbered, highest_numbered;
  int64_t blocks = 0;           // text blocks of the live messages
  uint32_t moved = 0;           // live messages whose slot or text would move
  bool start_too_high = false;  // a live message's text would start beyond block 65535
};

void Widen(std::optional<uint16_t>& low, std::optional<uint16_t>& high, uint16_t n) {
  low = low ? std::min(*low, n) : n;
  high = high ? std::max(*high, n) : n;
}

uint16_t Scan(HudsonFiles& f, CheckReport& r, Totals& t) {
  Scanner sc(f);
  Slot s;
  for (int64_t k = 0; k < f.Slots(); ++k) {
    if (!sc.Read(k, &s)) return sc.code();
    const std::string which = "message " + N(s.number) + " (slot " + N(k) + ")";
    if (s.numbered) Widen(t.lowest_numbered, t.highest_numbered, s.number);
    switch (s.kind) {
      case Slot::Kind::kDeleted:
        break;
      case Slot::Kind::kBad:
        r.Add(FindingKind::kEntry, s.board, r.Tells(FindingKind::kEntry) ? which + ": " + s.why : std::string());
        break;
      case Slot::Kind::kHalfDeleted:
        r.Add(FindingKind::kHalfDeleted, s.board,
              r.Tells(FindingKind::kHalfDeleted) ? which + ": " + s.why + " (a deletion cut short)" : std::string());
        break;
      case Slot::Kind::kLive: {
        if (s.text_outside) {
          r.Add(FindingKind::kText, s.board,
                r.Tells(FindingKind::kText) ? which + ": its text (blocks " + N(s.hdr.StartRec) + " to " +
                                                  N(int64_t{s.hdr.StartRec} + s.hdr.NumRecs - 1) + ") lies outside " +
                                                  f.names[kTxt] + " (" + N(f.Blocks()) + " blocks)"
                                            : std::string());
        }
        const int64_t new_slot = t.live[0];
        if (t.blocks > 0xFFFF) t.start_too_high = true;
        if (new_slot != k || t.blocks != s.hdr.StartRec) ++t.moved;
        t.blocks += s.hdr.NumRecs;
        ++t.live[0];
        ++t.live[s.board];
        Widen(t.lowest_live, t.highest_live, s.number);
        break;
      }
    }
  }
  r.messages = t.live;
  return 0;
}

// The counters as the messages say they should be, those that differ.
std::vector<CounterValue> WrongCounters(const MsgInfoType& info, const Totals& t) {
  std::vector<CounterValue> wrong;
  if (info.Active != t.live[0]) wrong.push_back({"Active", 0, info.Active, t.live[0]});
  for (uint16_t b = 1; b <= kHudsonBoards; ++b) {
    if (info.AreaActive[b - 1] != t.live[b]) wrong.push_back({"AreaActive", b, info.AreaActive[b - 1], t.live[b]});
  }
  if (t.highest_numbered && info.HighMsg < *t.highest_numbered)
    wrong.push_back({"HighMsg", 0, info.HighMsg, *t.highest_numbered});
  if (t.lowest_live && info.LowMsg > *t.lowest_live) wrong.push_back({"LowMsg", 0, info.LowMsg, *t.lowest_numbered});
  return wrong;
}

std::string CounterText(const CounterValue& c) {
  if (c.name == "Active") return "Active is " + N(c.stored) + ", but " + N(c.truth) + " messages are live";
  if (c.name == "AreaActive")
    return "AreaActive of board " + N(c.board) + " is " + N(c.stored) + ", but " + N(c.truth) +
           " of its messages are live";
  if (c.name == "HighMsg")
    return "HighMsg is " + N(c.stored) + ", below the highest number in the base, " + N(c.truth) +
           ": new messages would take numbers in use";
  return "LowMsg is " + N(c.stored) + ", above the lowest live message; the lowest number in the base is " + N(c.truth);
}

MsgInfoType Corrected(MsgInfoType info, const std::vector<CounterValue>& wrong) {
  for (const CounterValue& c : wrong) {
    auto v = static_cast<uint16_t>(c.truth);
    if (c.name == "Active") info.Active = v;
    if (c.name == "AreaActive") info.AreaActive[c.board - 1] = v;
    if (c.name == "HighMsg") info.HighMsg = v;
    if (c.name == "LowMsg") info.LowMsg = v;
  }
  return info;
}

// Opens the five files and reads the counters, reporting what makes the
// files unfit to be scanned at all. False when they are.
bool OpenForScan(HudsonFiles& f, CheckReport& r, bool for_lock) {
  for (size_t i = 0; i < kFileCount; ++i) {
    if (!FileExist(f.names[i])) r.Add(FindingKind::kFiles, 0, f.names[i] + " is missing");
  }
  if (r.Total(FindingKind::kFiles) > 0) return false;
  host::ClearFailure();
  uint16_t code = f.Open(for_lock);
  if (code != 0) {
    r.Unreadable(FailureWords("cannot open " + f.names[kInfo], code));
    return false;
  }
  return true;
}

// The lengths of the files, once opened (and under the lock, when taken).
// False when the slots cannot be paired or the counters not read.
bool JudgeLengths(HudsonFiles& f, CheckReport& r) {
  if (f.size[kInfo] != kRecSize[kInfo])
    r.Add(FindingKind::kFiles, 0, f.names[kInfo] + " is " + N(f.size[kInfo]) + " bytes, not " + N(MsgInfoType::kSize));
  for (size_t i : {kIdx, kToIdx, kHdr, kTxt}) {
    if (int64_t rest = f.size[i] % kRecSize[i])
      r.Add(FindingKind::kFiles, 0, f.names[i] + " ends in a partial record of " + N(rest) + " bytes");
  }
  const int64_t idx = f.size[kIdx] / kRecSize[kIdx], to = f.size[kToIdx] / kRecSize[kToIdx];
  if (idx != f.Slots() || to != f.Slots()) {
    r.Add(FindingKind::kFiles, 0,
          "the slots do not pair up: " + f.names[kIdx] + " holds " + N(idx) + " records, " + f.names[kToIdx] + " " +
              N(to) + " and " + f.names[kHdr] + " " + N(f.Slots()));
    return false;
  }
  if (f.size[kInfo] < kRecSize[kInfo]) return false;
  if (uint16_t code = f.ReadInfo()) {
    r.Unreadable(FailureWords("cannot read " + f.names[kInfo], code));
    return false;
  }
  return true;
}

// The Hudson format's part in a pack and a repair (msgbase/maint.h).
class HudsonFormat final : public BaseFormat {
 public:
  HudsonFormat(const std::array<std::string, 5>& names, PackFiles files, std::string dir)
      : names_(names), files_(std::move(files)), dir_(std::move(dir)), f_(names_) {}

  PackFiles Files() const override { return files_; }
  std::vector<std::string> Names() const override { return {names_.begin(), names_.end()}; }

  // The lists of messages to be sent out name them by slot, which a pack
  // changes.
  std::optional<std::pair<std::string, std::string>> WhyNotPacked() override {
    for (const char* list : {"ECHOMAIL.BBS", "NETMAIL.BBS"}) {
      if (SizeFile(dir_ + list) > 0)
        return std::make_pair(std::string("mail to send"),
                              dir_ + list +
                                  " lists messages still to be sent out, by their place in the files; "
                                  "let the mail program send them first");
    }
    return std::nullopt;
  }
  bool Open(CheckReport& r) override { return OpenForScan(f_, r, true); }
  FileObj& LockFile() override { return f_.f[kInfo]; }

  bool Plan(PackReport& pack) override {
    CheckReport r;
    t_ = Totals();
    uint16_t code = f_.Measure();
    if (code == 0 && JudgeLengths(f_, r)) code = Scan(f_, r, t_);
    if (code != 0) return Refuse(pack, "cannot be read", FailureWords("cannot read the base", code));
    if (!r.Sound()) {
      auto [brief, why] = Unfit(r);
      return Refuse(pack, brief, why);
    }
    pack.bytes_before = 0;
    for (size_t i = 0; i < kFileCount; ++i) pack.bytes_before += f_.size[i];
    pack.bytes_after = MsgInfoType::kSize + int64_t{t_.live[0]} * kSlotBytes + t_.blocks * kRecSize[kTxt];
    pack.kept = t_.live[0];
    pack.moved = t_.moved;
    if (pack.NothingToReclaim()) return false;
    if (t_.start_too_high)
      return Refuse(pack, "too big", "the kept texts would not fit the 65536 blocks a header can point to");
    planned_ = pack.bytes_after;
    return true;
  }

  // The five files in the order of Files() (the one with the lock first).
  std::optional<CopyFault> Copy(std::span<SequentialWriter> w) override {
    MsgInfoType info = f_.info;
    info.Active = static_cast<uint16_t>(t_.live[0]);
    for (uint16_t b = 1; b <= kHudsonBoards; ++b) info.AreaActive[b - 1] = static_cast<uint16_t>(t_.live[b]);
    if (t_.lowest_live) info.LowMsg = *t_.lowest_live;
    if (t_.highest_numbered) info.HighMsg = std::max(info.HighMsg, *t_.highest_numbered);
    w[kInfo].Write(EncodeRecord(info));
    Scanner sc(f_);
    Slot s;
    uint32_t copied = 0;
    for (int64_t k = 0; k < f_.Slots(); ++k) {
      if (!sc.Read(k, &s)) return CopyFault{"cannot read the base", sc.code()};
      if (s.kind == Slot::Kind::kBad) return CopyFault{};
      if (s.kind != Slot::Kind::kLive) continue;
      const int64_t start = w[kTxt].position() / kRecSize[kTxt];
      Store16(s.hdr_raw.data() + kStartRecOffset, static_cast<uint16_t>(start));
      w[kIdx].Write(s.idx_raw);
      w[kToIdx].Write(s.to_raw);
      w[kHdr].Write(s.hdr_raw);
      w[kTxt].CopyFrom(f_.f[kTxt], int64_t{s.hdr.StartRec} * kRecSize[kTxt], int64_t{s.hdr.NumRecs} * kRecSize[kTxt]);
      ++copied;
      for (size_t i : {kIdx, kToIdx, kHdr, kTxt})
        if (w[i].code() != 0) return CopyFault{"cannot write the new files", w[i].code()};
    }
    int64_t written = 0;
    for (const SequentialWriter& x : w) written += x.position();
    // The plan and the copy agree to the byte, or the base was changed by
    // someone who should not have, and the old base stays.
    if (copied != t_.live[0] || written != planned_) return CopyFault{};
    return std::nullopt;
  }

  bool Count(CheckReport& r, std::vector<CounterValue>* wrong, uint16_t* code) override {
    *code = f_.Measure();
    if (*code != 0 || !JudgeLengths(f_, r)) return false;
    Totals t;
    if ((*code = Scan(f_, r, t)) != 0) return false;
    *wrong = WrongCounters(f_.info, t);
    return true;
  }

  uint16_t WriteCounters(const std::vector<CounterValue>& wrong, std::string* file) override {
    *file = names_[kInfo];
    auto bytes = EncodeRecord(Corrected(f_.info, wrong));
    return WriteBytesAt(f_.f[kInfo], 0, bytes.data(), bytes.size());
  }

 private:
  static bool Refuse(PackReport& pack, std::string brief, std::string why) {
    PassedOver(pack, std::move(brief), std::move(why));
    return false;
  }

  std::array<std::string, 5> names_;
  PackFiles files_;
  std::string dir_;
  HudsonFiles f_;
  Totals t_;
  int64_t planned_ = 0;
};

}  // namespace

HudsonMaintenance::HudsonMaintenance(const std::string& path)
    : board_(static_cast<uint16_t>(Str2Long(path.substr(0, 3)))), dir_(path.size() > 3 ? path.substr(3) : "") {
  AddBackSlash(dir_);
}

std::string HudsonMaintenance::Describe() const { return "the Hudson base " + dir_; }

std::array<std::string, 5> HudsonMaintenance::Names() const {
  std::vector<std::string> chosen = BaseFileNames(dir_, kNames, kFileCount);
  return {chosen[0], chosen[1], chosen[2], chosen[3], chosen[4]};
}

std::string HudsonMaintenance::Key() {
  std::string host;
  if (host::MapPath(Names()[kInfo], &host) != 0) return Describe();
  return host;
}

// As the message base object judges it: some file of the base holds a byte
// (files that are all empty are a creation cut short).
bool HudsonMaintenance::Exists() {
  for (const std::string& name : Names())
    if (SizeFile(name) > 0) return true;
  return false;
}

PackFiles HudsonMaintenance::FilesOfPack(const std::array<std::string, 5>& names) const {
  PackFiles p;
  p.dir = dir_;
  for (const std::string& n : names) p.files.push_back(n.substr(LastSeparator(n)));
  p.record = PackFiles::SmallExtension(p.files[kInfo]) ? "msgpack.bbs" : "MSGPACK.BBS";
  p.lock_start = kLockStart;
  return p;
}

// The names as the base spells them: the listing is asked in any case.
bool HudsonMaintenance::MayNeedRecovery() const {
  std::array<std::string, 5> names;
  for (size_t i = 0; i < names.size(); ++i) names[i] = dir_ + std::string(kNames[i]);
  return PackMayBeCutShort(FilesOfPack(names));
}

PackRecovery HudsonMaintenance::Recover() { return RecoverPack(FilesOfPack(Names())); }

CheckReport HudsonMaintenance::Check() {
  CheckReport r;
  std::array<std::string, 5> names = Names();
  if (!Exists()) {
    r.state = CheckReport::State::kNoBase;
    return r;
  }
  HudsonFiles f(names);
  if (!OpenForScan(f, r, false) || !JudgeLengths(f, r)) return r;
  Totals t;
  if (uint16_t code = Scan(f, r, t)) return r.Unreadable(FailureWords("cannot read the base", code));
  r.counted = true;
  r.wrong_counters = WrongCounters(f.info, t);
  for (const CounterValue& c : r.wrong_counters) r.Add(FindingKind::kCounter, c.board, CounterText(c));
  return r;
}

FixReport HudsonMaintenance::FixCounters() {
  std::array<std::string, 5> names = Names();
  if (!Exists()) {
    FixReport fix;
    fix.outcome = FixReport::Outcome::kNoBase;
    return fix;
  }
  HudsonFormat format(names, FilesOfPack(names), dir_);
  return RunRepair(format);
}

PackReport HudsonMaintenance::Pack() {
  std::array<std::string, 5> names = Names();
  if (!Exists()) {
    PackReport pack;
    pack.outcome = PackReport::Outcome::kNoBase;
    return pack;
  }
  HudsonFormat format(names, FilesOfPack(names), dir_);
  return RunPack(format);
}

}  // namespace quentox
