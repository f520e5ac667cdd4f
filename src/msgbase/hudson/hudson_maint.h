// The maintenance of a Hudson base (msgbase/maint.h), always of the whole
// shared base: its check, the repair of its counters, and its pack.
//
// What a check judges, slot by slot (record k of MSGIDX.BBS, MSGTOIDX.BBS
// and MSGHDR.BBS), by the one meaning of a message (JudgeHudsonSlot): an
// index entry that is live leads to a header of the same number and board,
// of a board from 1 to 200 (a header of its number but another board is a
// message of the entry's board all the same, and a finding); a live message
// has its text blocks inside MSGTXT.BBS (an empty text is never outside),
// and lies in the index behind no higher number of its board, or the
// purge's walk passes over it. Where the index and the header disagree on
// whether the message is deleted, a deletion was cut short. The counters:
// Active and every board's AreaActive count the live messages; HighMsg is
// no lower than the highest number in the base (else a new message would
// take a number in use), and LowMsg no higher than the lowest live one.
//
// The pack rewrites the five files with the live messages of every board,
// in slot order: each index, recipient and header record as it was but for
// the header's StartRec, which follows its text blocks to their new place.
// Numbers stay. Active and AreaActive count what is kept, LowMsg becomes the
// lowest number kept and HighMsg stays (it only rises to a number found
// above it). Deleted messages and the text blocks no message points to
// leave the files. The echomail and netmail lists name messages by slot, so
// a base whose ECHOMAIL.BBS or NETMAIL.BBS holds anything is not packed:
// they are to be sent out first. A base the check finds damaged (beyond
// cut-short deletions and counters) is not packed either.
//
// The repair takes MSGHDR.BBS for the truth and writes the five files anew:
// a header not marked deleted, numbered 1 to 65534, of a board 1 to 200 is
// a message, and its index and recipient records are written from it (the
// recipient record kept where it was the message's own); any other header
// is marked deleted. Partial records at the ends of the files go, text
// block ranges are cut at the end of MSGTXT.BBS, a number two messages
// carry stays with the first and the other gets one above every number in
// the base, the slots are put in number order where the purge's walk would
// pass over some (every message keeps its number and board; not while
// ECHOMAIL.BBS or NETMAIL.BBS list slots), and MSGINFO.BBS is counted anew.
#pragma once

#include <array>
#include <string>

#include "msgbase/maint.h"

namespace quentox {

class HudsonMaintenance final : public BaseMaintenance {
 public:
  // Board `board` of the Hudson base in `dir`. Its files go through `host`,
  // which must outlive it.
  HudsonMaintenance(host::Host& host, uint16_t board, const std::string& dir);

  std::string Describe() const override;
  std::string Key() override;
  uint16_t Board() const override { return board_; }
  std::string SharedName() const override { return "the Hudson base"; }
  bool Exists() override;
  bool Blocked(host::Status* why = nullptr) override;
  bool MayNeedRecovery() const override;
  PackRecovery Recover() override;
  CheckReport Check() override;
  FixReport FixCounters() override;
  PackReport Pack() override;
  RepairReport Repair() override;

 private:
  // MSGINFO.BBS, MSGIDX.BBS, MSGTOIDX.BBS, MSGHDR.BBS, MSGTXT.BBS, found as
  // one set.
  std::array<std::string, 5> Names() const;
  PackFiles FilesOfPack(const std::array<std::string, 5>& names) const;

  host::Host& host_;
  uint16_t board_ = 0;
  std::string dir_;  // with its backslash
};

}  // namespace quentox
