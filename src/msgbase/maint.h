// The maintenance of a message base beside the purge: a check that reads
// the whole base and changes nothing, a repair of its counters, and a pack
// that removes deleted messages from its files. Each back end provides one
// for its format; the driver reaches it through the area opener
// (InitMaintenance) and never learns which format is behind it. The 90
// operations of AbsMsgObj stay what they are: none of this is a message
// operation, and a pack works on the whole base, for a Hudson base on all
// its boards at once.
//
// Sharing. A check takes no lock and reads what is there. A counter repair
// takes the base lock, counts the truth under it and writes only the
// counters that differ. A repair of a damaged base goes as a pack goes,
// with the same steps to put its new files in place (msgbase/repair.h). A
// pack holds the base lock from the count before the copy
// to the end of its commit: it writes the new files beside the old ones
// and then copies them into the base's own files (util/commit.h), so that
// a kill at any moment leaves the old base or the new one once the next
// run has looked, and a program that waits for the lock finds the packed
// base in the files it has open. It goes ahead only while no other process
// has a file of the base open (the host's table of open files): a reader
// keeps places in the files that the pack moves; where the host cannot
// tell, it does not go ahead either. None of them waits longer than the
// shared layer's retries for a lock; a base held longer is passed over and
// said so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/commit.h"
#include "util/shfile.h"
#include "util/stream.h"

namespace quentox {

// What a check can find wrong.
enum class FindingKind : uint8_t {
  kFiles,        // a file missing, of a wrong length, or ending in a partial record
  kEntry,        // an index entry that leads to no header of its message
  kText,         // a live message's text lies outside the text file
  kHalfDeleted,  // a deletion cut short: header and index disagree
  kCounter,      // a counter differs from what the messages say
  kNumber,       // a JAM header stores another number than its index position gives
  kOrder,        // a Hudson index entry out of number order, which the purge's walk cannot reach
};
inline constexpr size_t kFindingKinds = 7;
// Boards of a Hudson base are 1 to 200; 0 stands for the base as a whole
// (every finding of a JAM base, and those of a Hudson base that concern no
// one board).
inline constexpr size_t kMaxBoard = 200;

// A counter, what it holds and what the messages say it should hold.
struct CounterValue {
  std::string name;    // as the format names it: "ActiveMsgs", "Active", "AreaActive"...
  uint16_t board = 0;  // a board's counter: its board
  uint32_t stored = 0;
  uint32_t truth = 0;
  bool operator==(const CounterValue&) const = default;
};

struct CheckReport {
  enum class State {
    kChecked,     // read (what is wrong is below)
    kNoBase,      // none of its files holds a byte: a purge would create it
    kUnreadable,  // could not be read; `why` says why
  };
  State state = State::kChecked;
  std::string why;

  // Findings per board (0: the base as a whole) and kind.
  std::array<std::array<uint32_t, kFindingKinds>, kMaxBoard + 1> found{};
  // Live messages, per board; [0] is every live message of the base.
  std::array<uint32_t, kMaxBoard + 1> messages{};
  // The messages were walked and counted; false when the files would not
  // let them be (the counts above are then no counts).
  bool counted = false;
  // The first findings of each kind in words, for the sysop; the others are
  // only counted.
  static constexpr size_t kDetailsPerKind = 10;
  struct Detail {
    FindingKind kind;
    uint16_t board;
    std::string text;
  };
  std::vector<Detail> details;
  uint32_t untold = 0;  // findings beyond the details kept
  // The counters that differ from the truth.
  std::vector<CounterValue> wrong_counters;

  // Whether a finding of this kind is still told in words (so that the
  // words need not be made for the others).
  bool Tells(FindingKind kind) const;
  void Add(FindingKind kind, uint16_t board, std::string text);
  // The base could not be read: `why` in one line.
  CheckReport& Unreadable(std::string why_text) {
    state = State::kUnreadable;
    why = std::move(why_text);
    return *this;
  }
  // Findings of a kind that concern the board: its own and the base's.
  uint32_t Count(uint16_t board, FindingKind kind) const;
  // Findings of a kind that concern the board alone (0: the base as a
  // whole), the base's not added.
  uint32_t Own(uint16_t board, FindingKind kind) const;
  // Findings of a kind over the whole base, every board's included.
  uint32_t Total(FindingKind kind) const;

  bool AnyFound(uint16_t board) const;
  // Whether the files can be trusted for a copy: nothing but cut-short
  // deletions and counters is wrong.
  bool Sound() const;
};

struct FixReport {
  enum class Outcome {
    kFixed,  // `changed` were written
    kRight,  // every counter held the truth
    kNoBase,
    kPassedOver,  // the lock could not be had, or the messages cannot be counted; `why`
  };
  Outcome outcome = Outcome::kRight;
  std::string brief;                  // kPassedOver: a few words for the report line ("locked")
  std::string why;                    // kPassedOver: the whole reason
  std::vector<CounterValue> changed;  // stored: before; truth: written
};

struct PackReport {
  enum class Outcome {
    kPacked,
    kNothingToPack,  // no byte to reclaim: the files stay as they are
    kNoBase,
    kPassedOver,  // in use, locked, damaged, or the host cannot tell; `why`
    kFailed,      // a step failed (`why`); the old base stands, or the next run finishes the pack
  };
  Outcome outcome = Outcome::kNothingToPack;
  std::string brief;         // kPassedOver, kFailed: a few words for the report line ("in use")
  std::string why;           // kPassedOver, kFailed: the whole reason
  int64_t bytes_before = 0;  // the files a pack rewrites
  int64_t bytes_after = 0;
  uint32_t kept = 0;   // live messages, in the new files
  uint32_t moved = 0;  // of them, those whose header or text lies elsewhere now

  // With the lengths counted: when the new files would be no smaller, the
  // pack ends here (true), reported as nothing to pack, and the files stay.
  bool EndIfNothingToReclaim() {
    if (bytes_after < bytes_before) return false;
    outcome = Outcome::kNothingToPack;
    bytes_after = bytes_before;
    moved = 0;
    return true;
  }
};

struct RepairReport;  // msgbase/repair.h

class BaseMaintenance {
 public:
  virtual ~BaseMaintenance() = default;

  // "the JAM base C:\RA\JAM\GENERAL", "the Hudson base C:\RA\MSGBASE\".
  virtual std::string Describe() const = 0;
  // One text for all the identifiers that name one base on this host.
  virtual std::string Key() = 0;
  // The board the identifier named (Hudson); 0 for a JAM base.
  virtual uint16_t Board() const = 0;
  // How a report names a base that serves many areas ("the Hudson base"),
  // rather than by one of them; empty for a base of one area.
  virtual std::string SharedName() const = 0;
  // The base is there to be worked on (a purge would create it otherwise).
  virtual bool Exists() = 0;
  // A name of the base's files is taken by something that is no regular
  // file, so that the base can be neither worked on nor made: *why, when
  // given, receives the failure an open of it met (see NameTaken).
  virtual bool Blocked(host::Status* why = nullptr) = 0;
  // False when no pack of this base can have been cut short: its directory
  // is known to hold no commit record and no new file of it. Cheaper than Recover,
  // which looks for each on the disk.
  virtual bool MayNeedRecovery() const = 0;
  // Finishes or undoes a pack of this base that was cut short. Comes before
  // anything else is done with the base.
  virtual PackRecovery Recover() = 0;
  virtual CheckReport Check() = 0;
  virtual FixReport FixCounters() = 0;
  virtual PackReport Pack() = 0;
  // Makes a damaged base usable again without losing a message that can be
  // read (msgbase/jam/jam_maint.h and hudson_maint.h say how), by a plan
  // and new copies of the files it changes, put in place as a pack puts
  // its own.
  virtual RepairReport Repair() = 0;
};


// Why a pack may not go ahead on these files now, as {a few words, the
// whole reason}: another process has one of them open ("in use", with the
// file and the process), or the host cannot tell ("cannot tell who has it
// open", and why not). None when no other process has any of them open.
std::optional<std::pair<std::string, std::string>> WhyBusy(host::Host& host, std::span<const std::string> names);

// Whether one of the names is taken by something that is no regular file
// (a directory, a FIFO, a link that leads nowhere). The first such name is
// opened for reading, so that its failure is told in the host's words, in
// *why when given.
bool NameTaken(host::Host& host, std::span<const std::string> names, host::Status* why = nullptr);

// Why a pack does not copy a base that is not Sound(): how many faults,
// the first in words, and what to do.
std::string DamageSummary(const CheckReport& r);

// Why a step failed: its account in the host's words (host/failure.h),
// else `what` with the code; for a success, `what` alone.
std::string FailureWords(const host::Status& s, const std::string& what);

// What makes a base that a check could not take as Sound() unfit for a
// repair or a pack: {"damaged", the faults} or {"cannot be read", why}.
std::pair<std::string, std::string> Unfit(const CheckReport& r);

// Marks a repair or a pack as passed over, saying why.
template <class Report>
Report& PassedOver(Report& r, std::string brief, std::string why) {
  r.outcome = Report::Outcome::kPassedOver;
  r.brief = std::move(brief);
  r.why = std::move(why);
  return r;
}

// A plan that refuses the pack: marks it passed over, saying why, and gives
// false, the plan's answer.
inline bool PlanRefused(PackReport& pack, std::string brief, std::string why) {
  PassedOver(pack, std::move(brief), std::move(why));
  return false;
}

// What a format gives the maintenance: the plan and the copy of a pack,
// and the count and the write of a counter repair. The order of the steps
// belongs to RunPack and RunRepair alone.
class BaseFormat {
 public:
  virtual ~BaseFormat() = default;

  // The files a pack rewrites (the one carrying the base lock first) with
  // the base lock's byte, and every file of the base (whose users a pack
  // looks for).
  virtual PackFiles Files() const = 0;
  virtual std::vector<std::string> Names() const = 0;
  // Why a pack may not touch this base at all, as {a few words, the whole
  // reason}; asked before anything else.
  virtual std::optional<std::pair<std::string, std::string>> WhyNotPacked() { return std::nullopt; }
  // Opens the base's files, the first of Files() for writing; false when
  // they are unfit to be worked on, with `r` saying why.
  virtual bool Open(CheckReport& r) = 0;
  // The open file that carries the base lock.
  virtual FileObj& LockFile() = 0;

  // A pack. What it would make of the base as it stands now, into the
  // report's lengths and counts; false when it ends here, the report saying
  // why (nothing to reclaim, or passed over).
  virtual bool Plan(PackReport& report) = 0;
  // Writes the new content of each of Files() into out[i], as the last plan
  // counted it. What failed, or none; a fault whose status is ok means the
  // base was found to differ from the plan.
  struct CopyFault {
    std::string what;
    host::Status status;
  };
  virtual std::optional<CopyFault> Copy(std::span<SequentialWriter> out) = 0;

  // A repair, under the base lock. The counters that differ from the
  // messages; false when they cannot be counted, with `r` saying why
  // (its state, or the result of a read that failed in *failed).
  virtual bool Count(CheckReport& r, std::vector<CounterValue>* wrong, host::Status* failed) = 0;
  // Writes the counters that differ; success or the failed write's result.
  virtual host::Status WriteCounters(const std::vector<CounterValue>& wrong, std::string* file) = 0;
};

// A pack's (or a repair's) own files while it runs: made, written,
// flushed, removed on every way out that does not commit them.
class NewFiles {
 public:
  NewFiles(host::Host& host, const PackFiles& files) : host_(host), files_(files), out_(files.files.size()) {}
  ~NewFiles() { Discard(); }
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  host::Status Create() {
    made_ = true;
    for (size_t i = 0; i < out_.size(); ++i) {
      if (host::Status s = CreateOwnBytes(host_, out_[i], files_.NewPath(i), files_.Path(i)); !s.ok()) return s;
    }
    return host::Status();
  }
  FileObj& operator[](size_t i) { return out_[i]; }
  host::Status FlushAndClose() {
    for (FileObj& o : out_) {
      if (host::Status s = FlushToDisk(o); !s.ok()) return s;
    }
    for (FileObj& o : out_) CloseFile(o);
    return TakeIOStatus(host_);
  }
  // From here on the commit owns them.
  void Release() { made_ = false; }
  void Discard() {
    for (FileObj& o : out_)
      if (o.IsOpen) CloseFile(o);
    IOResult(host_);
    if (made_) AbandonPack(host_, files_);
    made_ = false;
  }

 private:
  host::Host& host_;
  const PackFiles& files_;
  std::vector<FileObj> out_;
  bool made_ = false;
};

// A pack, in this order: a pack cut short is finished or undone (under the
// base lock); the files are opened and counted (a base with nothing to
// reclaim ends here, having asked nothing of the other programs); a look
// for other processes that have a file of the base open; the base lock;
// the look and the count again, under the lock; the new files made and
// copied into, flushed; the commit in place (util/commit.h), still under
// the lock. A step that gives up leaves the report saying why; the new
// files are then removed, and the old base stands.
PackReport RunPack(host::Host& host, BaseFormat& format);
// A counter repair: the files opened, the base lock, the count under it,
// the counters that differ written.
FixReport RunRepair(BaseFormat& format);

// A base lock for the length of a scope: the region of an open file, taken
// with the shared layer's retries (never waiting longer), released on every
// way out.
class RegionLock {
 public:
  RegionLock(FileObj& f, int32_t start, int32_t len);
  ~RegionLock();
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;
  bool held() const { return held_; }

 private:
  FileObj& f_;
  int32_t start_, len_;
  bool held_;
};

}  // namespace quentox
