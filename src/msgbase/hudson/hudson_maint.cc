/*
 * Checks, recounts, packs and repairs a Hudson base whose records belong together by position:
 * record k of the index, recipient and header files makes slot k, and the header points into the
 * text file. HudsonFiles opens and measures the files, Scanner judges one slot at a time, and Scan
 * gathers the judgements into Totals, from which the counters and the plan of a pack are derived.
 * Lengths are judged before a scan. Plan must come before Copy and Count before WriteCounters,
 * which use what these left. Repair instead takes the headers as the truth and writes the files
 * anew.
 */
#include "msgbase/hudson/hudson_maint.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "msgbase/repair.h"
#include "msgbase/hudson/hudson_records.h"
#include "util/shfile.h"
#include "util/stream.h"
#include "util/strutil.h"

namespace quentox {

namespace {

// The order is shared by kNames, kRecSize, the array from Names() and the writers given to Copy,
// so a change here must be made in all of them. kInfo comes first because it is the file that
// carries the lock.
enum FileIndex : size_t { kInfo, kIdx, kToIdx, kHdr, kTxt, kFileCount };
constexpr std::string_view kNames[kFileCount] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS",
                                                 "MSGTXT.BBS"};
constexpr int64_t kRecSize[kFileCount] = {MsgInfoType::kSize, MsgIdxType::kSize, MsgToIdxType::kSize, MsgHdrType::kSize,
                                          MsgTxtType::kSize};
// What one kept message costs besides its text: one record in each of the three parallel files.
constexpr int64_t kSlotBytes = MsgIdxType::kSize + MsgToIdxType::kSize + MsgHdrType::kSize;
// The base lock: one byte of MSGINFO.BBS, just behind its record.
constexpr int32_t kLockStart = MsgInfoType::kSize;
constexpr size_t kStartRecOffset = 8;  // MsgHdrType's StartRec
constexpr uint8_t kReadShared = fmReadOnly | fmDenyNone;
constexpr uint8_t kWriteShared = fmReadWrite | fmDenyNone;

std::string N(int64_t v) { return std::to_string(v); }
bool ValidBoard(uint16_t b) { return b >= 1 && b <= kHudsonBoards; }

// The five files opened together, with their lengths in bytes. It keeps only references to the
// host and the names, so both must outlive it.
struct HudsonFiles {
  host::Host& host;
  const std::array<std::string, 5>& names;
  std::array<FileObj, kFileCount> file;
  std::array<int64_t, kFileCount> size{};
  MsgInfoType info;

  HudsonFiles(host::Host& h, const std::array<std::string, 5>& n) : host(h), names(n) {}

  // MSGINFO.BBS is opened for writing when the base lock is to be taken.
  host::Status Open(bool for_lock) {
    for (size_t i = 0; i < kFileCount; ++i) {
      // Only MSGINFO.BBS is ever opened for writing here; the other four are read, as a pack and a
      // repair put new files in their place.
      const uint8_t mode = i == kInfo && for_lock ? kWriteShared : kReadShared;
      if (host::Status s = OpenBytes(host, file[i], names[i], mode); !s.ok()) return s;
    }
    return Measure();
  }
  host::Status Measure() {
    // Takes away an error left by an earlier operation, so that the status returned below speaks
    // only of the five size queries.
    IOResult(host);
    for (size_t i = 0; i < kFileCount; ++i) size[i] = FileSizeRecs(file[i]);
    return TakeIOStatus(host);
  }
  host::Status ReadInfo() {
    MsgInfoType::Bytes bytes;
    host::Status s = ReadExactlyAt(file[kInfo], 0, bytes.data(), bytes.size());
    // info changes only after a whole record was read; on a failed read it keeps its former value.
    if (s.ok()) info = MsgInfoType::Decode(bytes);
    return s;
  }
  // The header file sets the number of slots; JudgeLengths compares the index and recipient files
  // with it. The division drops a partial record at the end, here and in Blocks.
  int64_t Slots() const { return size[kHdr] / kRecSize[kHdr]; }
  int64_t Blocks() const { return size[kTxt] / kRecSize[kTxt]; }
};

// One slot: its three records and what they make (JudgeHudsonSlot).
struct Slot {
  HudsonSlotKind kind = HudsonSlotKind::kDeleted;
  MsgIdxType idx;
  MsgHdrType hdr;
  // The bytes as read are kept beside the decoded records so that a pack can write them back
  // unchanged, including whatever the decoding does not carry.
  MsgIdxType::Bytes idx_raw{};
  MsgToIdxType::Bytes to_raw{};
  MsgHdrType::Bytes hdr_raw{};
  uint16_t board = 0;     // the board it concerns, 0 for none
  bool numbered = false;  // its number counts for LowMsg and HighMsg
  uint16_t number = 0;
  std::string why;  // what is wrong with a slot that the walk visits
  bool bad = false;           // an index entry that leads to no header of its message
  bool half_deleted = false;  // the index and the header disagree on whether it is deleted
  // Set when the header's run of text blocks goes past the last whole block of MSGTXT.BBS. It is
  // judged only for live slots.
  bool text_outside = false;
  // A message for the counts: the walk visits it and its header loads.
  bool Counted() const { return kind == HudsonSlotKind::kLive; }
};

// Walks the three parallel files through a window each, so that a scan in slot order need not read
// record by record. After a false from Read the slot is only partly filled and must not be used.
class Scanner {
 public:
  explicit Scanner(HudsonFiles& f) : f_(f), idx_(f.file[kIdx]), to_(f.file[kToIdx]), hdr_(f.file[kHdr]) {}

  // Reads and judges slot k; false when a read failed (status()).
  bool Read(int64_t k, Slot* s) {
    *s = Slot();
    const uint8_t* i = idx_.At(k * kRecSize[kIdx], MsgIdxType::kSize);
    if (i == nullptr) return Failed(idx_.status());
    // Copied out at once, so the slot does not depend on the reader's window once the next record
    // is asked for.
    std::copy_n(i, MsgIdxType::kSize, s->idx_raw.begin());
    const uint8_t* t = to_.At(k * kRecSize[kToIdx], MsgToIdxType::kSize);
    if (t == nullptr) return Failed(to_.status());
    std::copy_n(t, MsgToIdxType::kSize, s->to_raw.begin());
    const uint8_t* h = hdr_.At(k * kRecSize[kHdr], MsgHdrType::kSize);
    if (h == nullptr) return Failed(hdr_.status());
    std::copy_n(h, MsgHdrType::kSize, s->hdr_raw.begin());
    s->idx = MsgIdxType::Decode(s->idx_raw);
    s->hdr = MsgHdrType::Decode(s->hdr_raw);
    const bool header_deleted = (s->hdr.MsgAttr & kAttrDeleted) != 0;
    // An index entry with a board outside 1 to 200 is charged to 0, which keeps every later use as
    // an array index in range.
    s->board = ValidBoard(s->idx.Area) ? s->idx.Area : 0;
    s->kind = JudgeHudsonSlot(s->idx.MsgNum, s->idx.Area, s->hdr.MsgNum, s->hdr.MsgAttr);
    switch (s->kind) {
      case HudsonSlotKind::kDeleted: {
        // A deleted slot keeps its board in the index and its number in the
        // header; a header of another board there is no message's.
        s->number = s->hdr.MsgNum;
        const bool its_header = s->hdr.Area == s->idx.Area;
        // The number of a deleted message still counts, as long as its slot exists, so that
        // HighMsg is not set below a number already given out. 0 and 0xFFFF are no message
        // numbers.
        s->numbered = its_header && s->number != 0 && s->number != kDeletedMsgNum;
        if (its_header && !header_deleted) {
          s->half_deleted = true;
          s->why = "its index entry is marked deleted, but its header is not";
        }
        break;
      }
      // numbered stays false: an entry without a valid board has no say in LowMsg and HighMsg.
      case HudsonSlotKind::kNoBoard:
        s->number = s->idx.MsgNum;
        s->bad = true;
        s->why = "its index entry names board " + N(s->idx.Area);
        break;
      case HudsonSlotKind::kNoHeader:
        s->number = s->idx.MsgNum;
        // The number in the index still counts although no header backs it, so that it is not
        // taken as free.
        s->numbered = true;
        s->bad = true;
        s->why = "the header in its slot carries the number " + N(s->hdr.MsgNum);
        break;
      case HudsonSlotKind::kHalfDeleted:
      case HudsonSlotKind::kLive:
        s->number = s->idx.MsgNum;
        s->numbered = true;
        // Such a slot keeps its kind. A live one is therefore both reported as a bad entry and
        // counted for the board its index entry names.
        if (s->hdr.Area != s->idx.Area) {
          s->bad = true;
          s->why = "the header in its slot is one of board " + N(s->hdr.Area);
        }
        if (s->kind == HudsonSlotKind::kHalfDeleted) {
          s->half_deleted = true;
          // A header of another board is the graver fault, and its explanation is not overwritten;
          // Scan then reports the slot as a bad entry only.
          if (!s->bad) s->why = "its header is marked deleted, but its index entry is live";
        } else {
          // The sum is made in 64 bits because both fields are 16 bits wide. With StartRec 100 and
          // NumRecs 5 the text takes blocks 100 to 104, so a file of 105 blocks holds it and one
          // of 104 does not. A message without text is never outside.
          s->text_outside = s->hdr.NumRecs != 0 && int64_t{s->hdr.StartRec} + s->hdr.NumRecs > f_.Blocks();
        }
        break;
    }
    return true;
  }

  const host::Status& status() const { return status_; }

 private:
  bool Failed(const host::Status& s) {
    // A record that is not there although no error was noted means the file ended too early; it is
    // turned into a short read so that the caller never gets a failure with a good status.
    status_ = s.ok() ? host::Status(kErrShortRead) : s;
    return false;
  }

  HudsonFiles& f_;
  WindowReader idx_, to_, hdr_;
  host::Status status_;
};

// What one pass over the slots found, and what a pack would make of it.
struct Totals {
  std::array<uint32_t, kMaxBoard + 1> live{};  // [0]: all boards
  // Unset until a first slot counts, so an empty base yields no numbers at all. The live pair
  // covers live messages only; the numbered pair also covers deleted slots and entries without
  // their header, so its range is never the narrower one.
  std::optional<uint16_t> lowest_live, highest_live, lowest_numbered, highest_numbered;
  // During a scan this is also the block where the next live message's text would start after a
  // pack.
  int64_t blocks = 0;           // text blocks of the live messages
  uint32_t moved = 0;           // live messages whose slot or text would move
  bool start_too_high = false;  // a live message's text would start beyond block 65535
  // Per board, the number the purge's forward walk stands on after the
  // slots so far: an entry not above it is passed over.
  std::array<uint16_t, kMaxBoard + 1> walk{};
  uint32_t unreachable = 0;
};

// Stretches the range to take in n; the first number sets both ends.
void Widen(std::optional<uint16_t>& low, std::optional<uint16_t>& high, uint16_t n) {
  low = low ? std::min(*low, n) : n;
  high = high ? std::max(*high, n) : n;
}

// One pass in file order that both fills the report and adds up the totals. The order matters: the
// walk of each board and the new place of each message depend on all the slots before it. The
// longer texts are put together only when the report still tells findings of that kind; otherwise
// Add gets an empty text.
host::Status Scan(HudsonFiles& f, CheckReport& r, Totals& t) {
  Scanner sc(f);
  Slot s;
  for (int64_t k = 0; k < f.Slots(); ++k) {
    if (!sc.Read(k, &s)) return sc.status();
    const std::string which = "message " + N(s.number) + " (slot " + N(k) + ")";
    if (s.numbered) Widen(t.lowest_numbered, t.highest_numbered, s.number);
    if (s.bad) r.Add(FindingKind::kEntry, s.board, r.Tells(FindingKind::kEntry) ? which + ": " + s.why : std::string());
    if (s.half_deleted && !s.bad)
      r.Add(FindingKind::kHalfDeleted, s.board,
            r.Tells(FindingKind::kHalfDeleted) ? which + ": " + s.why + " (a deletion cut short)" : std::string());
    // The walk of the board visits entries in file order, each only above
    // the one it stands on.
    const bool walked = s.kind != HudsonSlotKind::kDeleted && s.kind != HudsonSlotKind::kNoBoard;
    // Entries of one board numbered 5, 9, 7, 10 in file order move the walk to 5 and 9, pass over
    // 7, and go on to 10, so only 7 is out of reach. Half-deleted entries and those without a
    // header move the walk too, as the seeks look at the index alone, but are not themselves
    // counted as unreachable.
    if (walked) {
      uint16_t& at = t.walk[s.board];
      if (s.number > at) {
        at = s.number;
      } else if (s.Counted()) {
        ++t.unreachable;
        r.Add(FindingKind::kOrder, s.board,
              r.Tells(FindingKind::kOrder) ? which + ": it lies behind message " + N(at) +
                                                 " of its board in the index, out of number order, so the purge's "
                                                 "walk does not reach it"
                                           : std::string());
      }
    }
    if (!s.Counted()) continue;
    ++t.live[0];
    ++t.live[s.board];
    Widen(t.lowest_live, t.highest_live, s.number);
    if (s.kind != HudsonSlotKind::kLive) continue;
    if (s.text_outside) {
      r.Add(FindingKind::kText, s.board,
            r.Tells(FindingKind::kText) ? which + ": its text (blocks " + N(s.hdr.StartRec) + " to " +
                                              N(int64_t{s.hdr.StartRec} + s.hdr.NumRecs - 1) + ") lies outside " +
                                              f.names[kTxt] + " (" + N(f.Blocks()) + " blocks)"
                                        : std::string());
    }
    // A pack closes the gaps, so the nth live message goes to slot n - 1 and its text to the
    // blocks right behind the texts before it. If slot 0 is deleted and slot 1 is live with
    // StartRec 2 and NumRecs 3, the latter would go to slot 0 and block 0: it counts as moved, and
    // the next text would start at block 3.
    const int64_t new_slot = t.live[0] - 1;
    // StartRec has 16 bits, so 65535 is the last block a text can start at. Only the start is
    // tested; the text itself may run on beyond it.
    if (t.blocks > 0xFFFF) t.start_too_high = true;
    if (new_slot != k || t.blocks != s.hdr.StartRec) ++t.moved;
    t.blocks += s.hdr.NumRecs;
  }
  // Set only after a complete pass; a failed read leaves the report's message counts as they were.
  r.messages = t.live;
  return host::Status();
}

// The counters as the messages say they should be, those that differ.
std::vector<CounterValue> WrongCounters(const MsgInfoType& info, const Totals& t) {
  std::vector<CounterValue> wrong;
  // Active and the board counters must match exactly, whereas HighMsg and LowMsg are limits and
  // are wrong only when they lie on the wrong side.
  if (info.Active != t.live[0]) wrong.push_back({"Active", 0, info.Active, t.live[0]});
  for (uint16_t b = 1; b <= kHudsonBoards; ++b) {
    if (info.AreaActive[b - 1] != t.live[b]) wrong.push_back({"AreaActive", b, info.AreaActive[b - 1], t.live[b]});
  }
  // A stored HighMsg above every number present is left alone: the messages that had those numbers
  // may be gone from the files, and their numbers are not to be given out again.
  if (t.highest_numbered && info.HighMsg < *t.highest_numbered)
    wrong.push_back({"HighMsg", 0, info.HighMsg, *t.highest_numbered});
  // The test is against the lowest live message, but the correction is the lowest number in any
  // slot. With live messages from 12 on and a deleted slot numbered 7, a LowMsg of 10 is left,
  // while one of 20 becomes 7. A live message is always numbered too, so lowest_numbered is set
  // whenever lowest_live is.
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
  // The name left over is LowMsg; WrongCounters makes no others.
  return "LowMsg is " + N(c.stored) + ", above the lowest live message; the lowest number in the base is " + N(c.truth);
}

// Works on its own copy of the record and touches only the counters listed, so every other field
// keeps its stored value.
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
  // All missing files are named before giving up, not just the first.
  for (size_t i = 0; i < kFileCount; ++i) {
    if (!FileExist(f.host, f.names[i])) r.Add(FindingKind::kFiles, 0, f.names[i] + " is missing");
  }
  if (r.Total(FindingKind::kFiles) > 0) return false;
  if (host::Status s = f.Open(for_lock); !s.ok()) {
    r.Unreadable(FailureWords(s, "cannot open " + f.names[kInfo]));
    return false;
  }
  return true;
}

// The lengths of the files, once opened (and under the lock, when taken).
// False when the slots cannot be paired or the counters not read.
bool JudgeLengths(HudsonFiles& f, CheckReport& r) {
  // A record with bytes behind it is a finding but can still be read, so the judging goes on; only
  // a file shorter than the record stops it further down.
  if (f.size[kInfo] != kRecSize[kInfo])
    r.Add(FindingKind::kFiles, 0, f.names[kInfo] + " is " + N(f.size[kInfo]) + " bytes, not " + N(MsgInfoType::kSize));
  for (size_t i : {kIdx, kToIdx, kHdr, kTxt}) {
    // A partial record at the end does not stop the scan either: the slot and block counts are of
    // whole records only.
    if (int64_t rest = f.size[i] % kRecSize[i])
      r.Add(FindingKind::kFiles, 0, f.names[i] + " ends in a partial record of " + N(rest) + " bytes");
  }
  const int64_t idx = f.size[kIdx] / kRecSize[kIdx], to = f.size[kToIdx] / kRecSize[kToIdx];
  // With different record counts, slot k of one file may belong to another message than slot k of
  // the next, so nothing read by slot could be trusted. The text file is left out, as its blocks
  // are reached through the headers.
  if (idx != f.Slots() || to != f.Slots()) {
    r.Add(FindingKind::kFiles, 0,
          "the slots do not pair up: " + f.names[kIdx] + " holds " + N(idx) + " records, " + f.names[kToIdx] + " " +
              N(to) + " and " + f.names[kHdr] + " " + N(f.Slots()));
    return false;
  }
  if (f.size[kInfo] < kRecSize[kInfo]) return false;
  // Reading the counters here means that f.info is fresh whenever this returns true; Copy, Count
  // and WriteCounters build on that.
  if (host::Status s = f.ReadInfo(); !s.ok()) {
    r.Unreadable(FailureWords(s, "cannot read " + f.names[kInfo]));
    return false;
  }
  return true;
}

// The Hudson format's part in a pack and a repair (msgbase/maint.h).
class HudsonFormat final : public BaseFormat {
 public:
  HudsonFormat(host::Host& host, const std::array<std::string, 5>& names, PackFiles files, std::string dir)
      : host_(host), names_(names), files_(std::move(files)), dir_(std::move(dir)), f_(host, names_) {}

  PackFiles Files() const override { return files_; }
  std::vector<std::string> Names() const override { return {names_.begin(), names_.end()}; }

  // The lists of messages to be sent out name them by slot, which a pack
  // changes.
  std::optional<std::pair<std::string, std::string>> WhyNotPacked() override {
    // An empty or absent list does not stand in the way; any content does, without being looked
    // at.
    for (const char* list : {"ECHOMAIL.BBS", "NETMAIL.BBS"}) {
      if (SizeFile(host_, dir_ + list) > 0)
        return std::make_pair(std::string("mail to send"),
                              dir_ + list +
                                  " lists messages still to be sent out, by their place in the files; "
                                  "let the mail program send them first");
    }
    return std::nullopt;
  }
  // Opens MSGINFO.BBS for writing, which the lock and WriteCounters need.
  bool Open(CheckReport& r) override { return OpenForScan(f_, r, true); }
  FileObj& LockFile() override { return f_.file[kInfo]; }

  // True only when a copy is to be made: false stands for a refused pack as well as for one with
  // nothing to gain. It leaves the totals, the counters and the planned size for Copy.
  bool Plan(PackReport& pack) override {
    CheckReport r;
    t_ = Totals();
    // The lengths are taken again because the base may have grown between the opening of the files
    // and the taking of the lock.
    host::Status s = f_.Measure();
    if (s.ok() && JudgeLengths(f_, r)) s = Scan(f_, r, t_);
    if (!s.ok()) return PlanRefused(pack, "cannot be read", FailureWords(s, "cannot read the base"));
    if (!r.Sound()) {
      auto [brief, why] = Unfit(r);
      return PlanRefused(pack, brief, why);
    }
    pack.bytes_before = 0;
    for (size_t i = 0; i < kFileCount; ++i) pack.bytes_before += f_.size[i];
    // One counter record, one slot for each live message and the blocks of their texts. Partial
    // records, deleted slots and blocks no live message points to are what disappears.
    pack.bytes_after = MsgInfoType::kSize + int64_t{t_.live[0]} * kSlotBytes + t_.blocks * kRecSize[kTxt];
    pack.kept = t_.live[0];
    pack.moved = t_.moved;
    // Asked before the size limit, so that a base with nothing to reclaim is not refused as too
    // big.
    if (pack.EndIfNothingToReclaim()) return false;
    if (t_.start_too_high)
      return PlanRefused(pack, "too big", "the kept texts would not fit the 65536 blocks a header can point to");
    planned_ = pack.bytes_after;
    return true;
  }

  // The five files in the order of Files() (the one with the lock first).
  std::optional<CopyFault> Copy(std::span<SequentialWriter> w) override {
    // Starts from the stored record, so that fields other than the counters set here pass into the
    // new file unchanged.
    MsgInfoType info = f_.info;
    info.Active = static_cast<uint16_t>(t_.live[0]);
    for (uint16_t b = 1; b <= kHudsonBoards; ++b) info.AreaActive[b - 1] = static_cast<uint16_t>(t_.live[b]);
    // The deleted slots are left behind, so the lowest live number is the lowest in the new files.
    // Without live messages the stored value stays.
    if (t_.lowest_live) info.LowMsg = *t_.lowest_live;
    // Never lowered: the numbers of messages dropped by the pack must not be given to new ones.
    if (t_.highest_numbered) info.HighMsg = std::max(info.HighMsg, *t_.highest_numbered);
    w[kInfo].Write(EncodeRecord(info));
    Scanner sc(f_);
    Slot s;
    uint32_t copied = 0;
    for (int64_t k = 0; k < f_.Slots(); ++k) {
      if (!sc.Read(k, &s)) return CopyFault{"cannot read the base", sc.status()};
      // The plan found no unsound slot, so one met now means that the base is not what was
      // planned. The fault carries no text or status, as does the one for a wrong total below.
      if (s.bad) return CopyFault{};
      if (s.kind != HudsonSlotKind::kLive) continue;
      // The new text file grows by whole blocks, so its position gives the block number of the
      // next text. Messages with blocks 4 to 5 and 9 to 11 get the new starts 0 and 2.
      const int64_t start = w[kTxt].position() / kRecSize[kTxt];
      // The number fits 16 bits because Plan refuses a base where a start would go beyond 65535.
      // Only these two bytes of the header change.
      Store16(s.hdr_raw.data() + kStartRecOffset, static_cast<uint16_t>(start));
      w[kIdx].Write(s.idx_raw);
      w[kToIdx].Write(s.to_raw);
      w[kHdr].Write(s.hdr_raw);
      // s.hdr was decoded before the start was replaced in the raw bytes, so it still names the
      // old place of the text.
      w[kTxt].CopyFrom(f_.file[kTxt], int64_t{s.hdr.StartRec} * kRecSize[kTxt], int64_t{s.hdr.NumRecs} * kRecSize[kTxt]);
      ++copied;
      // Looked at after each message, so that a full disk ends the copy early instead of after the
      // whole base.
      for (size_t i : {kIdx, kToIdx, kHdr, kTxt})
        if (!w[i].status().ok()) return CopyFault{"cannot write the new files", w[i].status()};
    }
    int64_t written = 0;
    for (const SequentialWriter& x : w) written += x.position();
    // The plan and the copy agree to the byte, or the base was changed by
    // someone who should not have, and the old base stays.
    if (copied != t_.live[0] || written != planned_) return CopyFault{};
    return std::nullopt;
  }

  // False with a good status in failed means that the lengths rule out a count; the report then
  // says why. A failed read is told through failed.
  bool Count(CheckReport& r, std::vector<CounterValue>* wrong, host::Status* failed) override {
    *failed = f_.Measure();
    if (!failed->ok() || !JudgeLengths(f_, r)) return false;
    Totals t;
    if (*failed = Scan(f_, r, t); !failed->ok()) return false;
    *wrong = WrongCounters(f_.info, t);
    return true;
  }

  host::Status WriteCounters(const std::vector<CounterValue>& wrong, std::string* file) override {
    *file = names_[kInfo];
    // Uses the record that Count read, so it must follow a successful Count under the same lock,
    // or counts changed by other programs in between would be overwritten.
    auto bytes = EncodeRecord(Corrected(f_.info, wrong));
    return WriteBytesAt(f_.file[kInfo], 0, bytes.data(), bytes.size());
  }

 private:

  host::Host& host_;
  // f_ holds a reference to this member, not to the constructor's argument, so it must stay
  // declared before f_.
  std::array<std::string, 5> names_;
  PackFiles files_;
  std::string dir_;
  HudsonFiles f_;
  Totals t_;
  int64_t planned_ = 0;
};

}  // namespace

HudsonMaintenance::HudsonMaintenance(host::Host& host, uint16_t board, const std::string& dir)
    : host_(host), board_(board), dir_(dir) {
  // The file names are appended to dir_ directly, so it must end in a backslash.
  AddBackSlash(dir_);
}

std::string HudsonMaintenance::Describe() const { return "the Hudson base " + dir_; }

// Looks up the spelling on disk at each call, so the methods below ask once and pass the same
// array on.
std::array<std::string, 5> HudsonMaintenance::Names() const {
  std::vector<std::string> chosen = BaseFileNames(host_, dir_, kNames, kFileCount);
  return {chosen[0], chosen[1], chosen[2], chosen[3], chosen[4]};
}

std::string HudsonMaintenance::Key() {
  std::string host_path;
  // The path of MSGINFO.BBS names the whole base: all boards in one directory yield the same key.
  // When it cannot be mapped, the description, which holds the directory, serves instead.
  if (host_.MapPath(Names()[kInfo], &host_path) != 0) return Describe();
  return host_path;
}

// As the message base object judges it: some file of the base holds a byte
// (files that are all empty are a creation cut short).
bool HudsonMaintenance::Exists() {
  for (const std::string& name : Names())
    if (SizeFile(host_, name) > 0) return true;
  return false;
}

bool HudsonMaintenance::Blocked(host::Status* why) {
  std::array<std::string, 5> names = Names();
  return NameTaken(host_, names, why);
}

PackFiles HudsonMaintenance::FilesOfPack(const std::array<std::string, 5>& names) const {
  PackFiles p;
  p.dir = dir_;
  for (const std::string& n : names) p.files.push_back(n.substr(LastSeparator(n)));
  // The record's name follows the case of the base's own files.
  p.record = PackFiles::SmallExtension(p.files[kInfo]) ? "msgpack.bbs" : "MSGPACK.BBS";
  p.lock_start = kLockStart;
  return p;
}

// The names as the base spells them: the listing is asked in any case.
bool HudsonMaintenance::MayNeedRecovery() const {
  std::array<std::string, 5> names;
  // The fixed spellings will do here and spare the lookup that Names() makes.
  for (size_t i = 0; i < names.size(); ++i) names[i] = dir_ + std::string(kNames[i]);
  return PackMayBeCutShort(host_, FilesOfPack(names));
}

PackRecovery HudsonMaintenance::Recover() { return RecoverPack(host_, FilesOfPack(Names())); }

// Reads without taking the base lock, so the findings describe the files as they were met while
// other programs may be at work. When the files cannot be scanned the report comes back with
// counted not set, and its counters mean nothing.
CheckReport HudsonMaintenance::Check() {
  CheckReport r;
  std::array<std::string, 5> names = Names();
  if (!Exists()) {
    r.state = CheckReport::State::kNoBase;
    return r;
  }
  HudsonFiles f(host_, names);
  if (!OpenForScan(f, r, false) || !JudgeLengths(f, r)) return r;
  Totals t;
  if (host::Status s = Scan(f, r, t); !s.ok()) return r.Unreadable(FailureWords(s, "cannot read the base"));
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
  // The format keeps its own copy of the names, so the local array need not outlive this call.
  HudsonFormat format(host_, names, FilesOfPack(names), dir_);
  return RunRepair(format);
}

PackReport HudsonMaintenance::Pack() {
  std::array<std::string, 5> names = Names();
  if (!Exists()) {
    PackReport pack;
    pack.outcome = PackReport::Outcome::kNoBase;
    return pack;
  }
  HudsonFormat format(host_, names, FilesOfPack(names), dir_);
  return RunPack(host_, format);
}

}  // namespace quentox

namespace quentox {

namespace {

constexpr size_t kNumRecsOffset = 10;  // MsgHdrType's NumRecs

// Whether a header is a message's, as the repair takes MSGHDR.BBS for the
// truth: not marked deleted, numbered 1 to 65534, of a board 1 to 200.
bool HeaderIsMessage(const MsgHdrType& h) {
  return (h.MsgAttr & kAttrDeleted) == 0 && h.MsgNum != 0 && h.MsgNum != kDeletedMsgNum && ValidBoard(h.Area);
}

// A deleted entry has lost its number, so only its board can be told.
std::string IdxText(const MsgIdxType& i) {
  return i.MsgNum == kDeletedMsgNum ? "deleted, board " + N(i.Area) : N(i.MsgNum) + " of board " + N(i.Area);
}

}  // namespace

// Rebuilds the base from MSGHDR.BBS. It first settles numbers and order, then writes each slot's
// index, recipient and header records into new files, copies the texts as they lie, and corrects
// the counters last. Each return before CommitRepair leaves the old files as they were, since
// until then only new files are written.
RepairReport HudsonMaintenance::Repair() {
  RepairReport rep;
  std::array<std::string, 5> names = Names();
  CheckReport found;
  if (!BeginRepair(*this, rep, found)) return rep;
  bool any = false;
  for (size_t k = 0; k < kFindingKinds; ++k) any |= found.Total(static_cast<FindingKind>(k)) > 0;
  // A base without findings is not rewritten; its live count comes from the check.
  if (!any) {
    rep.messages = found.messages[0];
    return rep;
  }
  if (!FileExist(host_, names[kHdr]))
    return PassedOver(rep, "no headers", names[kHdr] + " is missing: there is nothing to rebuild the base from");

  HudsonFiles f(host_, names);
  std::array<bool, kFileCount> there{};
  // Missing files are allowed here, unlike in HudsonFiles::Open, and their entry in there stays
  // false. Every later use of such a file must ask there first.
  for (size_t i = 0; i < kFileCount; ++i) {
    there[i] = FileExist(host_, names[i]);
    if (!there[i]) continue;
    if (host::Status s = OpenBytes(host_, f.file[i], names[i], i == kInfo ? kWriteShared : kReadShared); !s.ok())
      return PassedOver(rep, "cannot be read", FailureWords(s, "cannot open " + names[i]));
  }
  auto measure = [&] {
    IOResult(host_);
    // A missing file counts as 0 bytes, so the record counts further down need no special case for
    // it.
    for (size_t i = 0; i < kFileCount; ++i) f.size[i] = there[i] ? FileSizeRecs(f.file[i]) : 0;
    return TakeIOStatus(host_);
  };
  const PackFiles files = FilesOfPack(names);
  const std::vector<std::string> all(names.begin(), names.end());
  auto fail = [&](const std::string& what, const host::Status& failed) { return RepairFailed(rep, what, failed); };
  if (auto busy = WhyBusy(host_, all)) return PassedOver(rep, busy->first, busy->second);
  // Without MSGINFO.BBS there is no lock to take: no program can change the
  // base under it.
  std::optional<RegionLock> lock;
  if (there[kInfo]) {
    // Declared after f, so at every return the lock is given up before the file it lies in is
    // closed.
    lock.emplace(f.file[kInfo], kLockStart, 1);
    if (!lock->held()) return PassedOver(rep, "locked", "it stayed locked by another program");
  }
  // Asked again because another program may have opened the files while the lock was waited for.
  // Only then are the lengths taken that all the rest relies on.
  if (auto busy = WhyBusy(host_, all)) return PassedOver(rep, busy->first, busy->second);
  if (host::Status s = measure(); !s.ok()) return fail("cannot read the base", s);

  const int64_t slots = f.Slots();
  for (size_t i : {kIdx, kToIdx, kHdr, kTxt}) {
    if (!there[i]) {
      rep.Change(names[i] + " is missing: it is made" +
                 (i == kTxt ? std::string(" empty") : std::string(" again from ") + names[kHdr]));
    } else if (int64_t rest = f.size[i] % kRecSize[i]) {
      rep.Change(names[i] + ": the partial record of " + N(rest) + " bytes at its end is cut");
    }
  }
  for (size_t i : {kIdx, kToIdx}) {
    if (there[i] && f.size[i] / kRecSize[i] != slots)
      rep.Change(names[i] + " holds " + N(f.size[i] / kRecSize[i]) + " records for the " + N(slots) +
                 " headers of " + names[kHdr] + ": it is written again from them");
  }
  MsgInfoType info;
  // Stands when MSGINFO.BBS cannot supply a record: no message is numbered below 1, so
  // WrongCounters leaves it, while the other counters are set from the count.
  info.LowMsg = 1;
  if (there[kInfo] && f.size[kInfo] >= kRecSize[kInfo]) {
    if (host::Status s = f.ReadInfo(); !s.ok()) return fail("cannot read " + names[kInfo], s);
    info = f.info;
    if (f.size[kInfo] != kRecSize[kInfo]) rep.Change(names[kInfo] + ": cut to its one record");
  } else {
    rep.Change(names[kInfo] + (there[kInfo] ? " is shorter than its record" : " is missing") +
               ": its counters are counted anew");
  }

  // A number that two messages carry is the first one's; the other gets a
  // new number above every number in the base. Then the slots are put in
  // number order where the purge's walk of a board would pass over some of
  // them (else they stay as they lie); each message keeps its board, and
  // its number where that was its own.
  std::map<int64_t, uint16_t> renumbered;
  // Pairs of number and old slot in the new order. Left empty when the slots stay where they are.
  std::vector<std::pair<uint16_t, uint32_t>> order;
  {
    WindowReader hr(f.file[kHdr]);
    uint16_t top = info.HighMsg == kDeletedMsgNum ? 0 : info.HighMsg;
    for (int64_t k = 0; k < slots; ++k) {
      // The number is the first field of the header, so two bytes are enough for finding the
      // highest. Deleted headers are included, so a new number cannot be that of a deleted message
      // either.
      const uint8_t* h = hr.At(k * kRecSize[kHdr], 2);
      if (h == nullptr) return fail("cannot read the base", hr.status());
      if (Load16(h) != kDeletedMsgNum) top = std::max(top, Load16(h));
    }
    // One set for the whole base, as numbers are shared by all boards, whereas the order is judged
    // for each board by itself in last.
    std::bitset<65536> seen;
    std::array<uint16_t, kMaxBoard + 1> last{};
    bool sorted = true;
    for (int64_t k = 0; k < slots; ++k) {
      const uint8_t* h = hr.At(k * kRecSize[kHdr], MsgHdrType::kSize);
      if (h == nullptr) return fail("cannot read the base", hr.status());
      MsgHdrType hdr = MsgHdrType::Decode(std::span<const uint8_t, MsgHdrType::kSize>(h, MsgHdrType::kSize));
      if (!HeaderIsMessage(hdr)) continue;
      uint16_t number = hdr.MsgNum;
      // New numbers stop at 65534, because 65535 marks a deletion; once they are used up, a
      // message keeps the number it has. Headers 5, 5, 8 of one board with HighMsg 8 become 5, 9,
      // 8, which is no longer in order, so slots 1 and 2 then change places.
      if (seen[number] && top < kDeletedMsgNum - 1) {
        number = ++top;
        renumbered[k] = number;
        rep.Change(rep.Tells() ? "message " + N(hdr.MsgNum) + " (slot " + N(k) +
                                     "): another message carries its number; it is numbered " + N(number)
                               : std::string());
      }
      seen[number] = true;
      if (number <= last[hdr.Area]) sorted = false;
      last[hdr.Area] = number;
    }
    if (!sorted) {
      // Asked only when slots are to move, and before any new file is made: a repair that keeps
      // the slots leaves the places named in the lists valid.
      for (const char* list : {"ECHOMAIL.BBS", "NETMAIL.BBS"}) {
        if (SizeFile(host_, dir_ + list) > 0)
          return PassedOver(rep, "mail to send",
                            dir_ + list +
                                " lists messages still to be sent out, by their place in the files, and the repair "
                                "would put the slots in number order; let the mail program send them first");
      }
      for (int64_t k = 0; k < slots; ++k) {
        const uint8_t* h = hr.At(k * kRecSize[kHdr], 2);
        if (h == nullptr) return fail("cannot read the base", hr.status());
        auto it = renumbered.find(k);
        // Deleted slots are sorted along with the rest by the number in their header, so none is
        // dropped and the slot count stays the same.
        order.emplace_back(it != renumbered.end() ? it->second : Load16(h), static_cast<uint32_t>(k));
      }
      // Stable, so that slots with equal numbers keep their order in the files.
      std::stable_sort(order.begin(), order.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      uint32_t moved = 0;
      for (size_t j = 0; j < order.size(); ++j) moved += order[j].second != j;
      rep.Change("the slots are put in number order (" + N(moved) + " of " + N(slots) +
                 " move), so that the purge's walk reaches every message");
    }
  }

  NewFiles made(host_, files);
  if (host::Status s = made.Create(); !s.ok()) return fail("cannot create the new files", s);
  SequentialWriter idx_out(made[kIdx]), to_out(made[kToIdx]), hdr_out(made[kHdr]), txt_out(made[kTxt]);
  std::optional<WindowReader> idx_in, to_in;
  if (there[kIdx]) idx_in.emplace(f.file[kIdx]);
  if (there[kToIdx]) to_in.emplace(f.file[kToIdx]);
  WindowReader hdr_in(f.file[kHdr]);
  const int64_t idx_records = f.size[kIdx] / kRecSize[kIdx], to_records = f.size[kToIdx] / kRecSize[kToIdx];
  const int64_t blocks = f.Blocks();
  Totals t;
  for (int64_t j = 0; j < slots; ++j) {
    // j is the slot written and k the one read. All input, the renumbering and the messages go by
    // k.
    const int64_t k = order.empty() ? j : order[static_cast<size_t>(j)].second;
    const uint8_t* h = hdr_in.At(k * kRecSize[kHdr], MsgHdrType::kSize);
    if (h == nullptr) return fail("cannot read the base", hdr_in.status());
    MsgHdrType::Bytes hdr_raw;
    std::copy_n(h, hdr_raw.size(), hdr_raw.begin());
    MsgHdrType hdr = MsgHdrType::Decode(hdr_raw);
    std::optional<MsgIdxType> old_idx;
    MsgToIdxType::Bytes to_raw{};
    bool to_there = false;
    if (idx_in && k < idx_records) {
      const uint8_t* p = idx_in->At(k * kRecSize[kIdx], MsgIdxType::kSize);
      if (p == nullptr) return fail("cannot read the base", idx_in->status());
      old_idx = MsgIdxType::Decode(std::span<const uint8_t, MsgIdxType::kSize>(p, MsgIdxType::kSize));
    }
    if (to_in && k < to_records) {
      const uint8_t* p = to_in->At(k * kRecSize[kToIdx], MsgToIdxType::kSize);
      if (p == nullptr) return fail("cannot read the base", to_in->status());
      std::copy_n(p, to_raw.size(), to_raw.begin());
      to_there = true;
    }
    const std::string which = "slot " + N(k);
    MsgIdxType idx;
    MsgToIdxType to;
    // The old recipient record is believed only if the index entry beside it names the same
    // message as the header. This must be settled before the new number is put in, or a renumbered
    // message would lose its recipient record.
    const bool keep_to = to_there && old_idx && old_idx->MsgNum == hdr.MsgNum && old_idx->Area == hdr.Area;
    if (auto it = renumbered.find(k); it != renumbered.end()) {
      hdr.MsgNum = it->second;
      // The decoded header and its raw bytes are changed together: the decisions below use the
      // one, the file gets the other.
      Store16(hdr_raw.data(), it->second);
    }
    if (HeaderIsMessage(hdr)) {
      idx = MsgIdxType{hdr.MsgNum, hdr.Area};
      // Without a usable old record the recipient comes from the header, or is the received marker
      // when the header says it was received. An old record that holds the deletion marker is not
      // taken over for a live message.
      to.Name = (hdr.MsgAttr & kAttrReceived) != 0 ? std::string(kReceivedMarker) : hdr.MsgTo;
      if (keep_to && MsgToIdxType::Decode(to_raw).Name != kDeletedMarker) to.Name = MsgToIdxType::Decode(to_raw).Name;
      if (hdr.NumRecs != 0 && int64_t{hdr.StartRec} + hdr.NumRecs > blocks) {
        // Keeps the blocks that exist. With StartRec 10, NumRecs 5 and 12 blocks in the file, 2
        // remain; a text that starts at block 12 or later gets 0.
        const uint16_t cut = hdr.StartRec < blocks ? static_cast<uint16_t>(blocks - hdr.StartRec) : 0;
        rep.Change(rep.Tells() ? "message " + N(hdr.MsgNum) + " (" + which + "): its text is cut at the end of " +
                                     names[kTxt] + ", to " + N(cut) + " blocks (was " + N(hdr.NumRecs) + ")"
                               : std::string());
        hdr.NumRecs = cut;
        Store16(hdr_raw.data() + kNumRecsOffset, cut);
      }
      ++t.live[0];
      ++t.live[hdr.Area];
      Widen(t.lowest_live, t.highest_live, hdr.MsgNum);
      Widen(t.lowest_numbered, t.highest_numbered, hdr.MsgNum);
    } else {
      if ((hdr.MsgAttr & kAttrDeleted) == 0) {
        rep.Change(rep.Tells() ? which + " holds no message's header (number " + N(hdr.MsgNum) + ", board " +
                                     N(hdr.Area) + "): it is marked deleted"
                               : std::string());
        // A header that belongs to no message is kept in its slot but marked, so that the slots
        // stay paired and the index entry and header agree on the deletion.
        hdr_raw[MsgHdrType::kOffMsgAttr] |= kAttrDeleted;
      } else if (hdr.MsgNum != 0 && hdr.MsgNum != kDeletedMsgNum) {
        // Only a header that was already deleted adds its number to the range; one marked just now
        // does not.
        Widen(t.lowest_numbered, t.highest_numbered, hdr.MsgNum);
      }
      idx = MsgIdxType{kDeletedMsgNum, hdr.Area};
      to.Name = std::string(kDeletedMarker);
    }
    if (!old_idx || *old_idx != idx)
      rep.Change(rep.Tells() ? which + ": its index entry is set to " + IdxText(idx) +
                                   (old_idx ? " (was " + IdxText(*old_idx) + ")" : std::string())
                             : std::string());
    idx_out.Write(EncodeRecord(idx));
    // When the name is unchanged the old bytes are written, so that the rest of the record
    // survives as it was.
    if (keep_to && MsgToIdxType::Decode(to_raw) == to) {
      to_out.Write(to_raw);
    } else {
      to_out.Write(EncodeRecord(to));
    }
    hdr_out.Write(hdr_raw);
    if (!idx_out.status().ok() || !to_out.status().ok() || !hdr_out.status().ok()) break;
  }
  // Copies every whole block in place, used or not, which keeps the StartRec of all headers valid.
  // Reclaiming unused blocks is left to a pack.
  if (there[kTxt]) txt_out.CopyFrom(f.file[kTxt], 0, blocks * kRecSize[kTxt]);
  for (SequentialWriter* w : {&idx_out, &to_out, &hdr_out, &txt_out}) {
    // The writers buffer their output, so the files are complete only once each flush has
    // succeeded; nothing is committed before that.
    if (!w->Flush()) return fail("cannot write the new files", w->status());
  }
  // Compares the stored counters with those of the slots as just written, after renumbering and
  // marking, not with what the check found before.
  std::vector<CounterValue> wrong = WrongCounters(info, t);
  for (const CounterValue& c : wrong)
    rep.Change((c.name == "AreaActive" ? "AreaActive of board " + N(c.board) : c.name) + " set to " + N(c.truth) +
               " (was " + N(c.stored) + ")");
  info = Corrected(info, wrong);
  {
    auto bytes = EncodeRecord(info);
    if (host::Status s = WriteBytesAt(made[kInfo], 0, bytes.data(), bytes.size()); !s.ok())
      return fail("cannot write the new files", s);
  }
  rep.messages = t.live[0];
  // The first step that touches the old files. The lock, where one was taken, is still held, as it
  // lasts until the method returns.
  CommitRepair(host_, made, files, files, rep);
  return rep;
}

}  // namespace quentox
