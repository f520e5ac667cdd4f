// The maintenance of a JAM base (msgbase/maint.h): its check, the repair of
// ActiveMsgs, its pack and its repair.
//
// What a check judges, index record by index record, by the one meaning of
// a message (JudgeJamEntry): an empty record is no message; any other leads
// to a fixed header inside the header file, behind the base header, with
// the JAM signature, or it is a bad entry. Such a header marked deleted
// behind a live record is a deletion cut short; one not marked is a live
// message of the number its position gives (BaseMsgNum + the position),
// whose stored number, when it differs, is a finding of its own, whose
// subfields and text (unless empty) must lie inside their files, and whose
// number must be 1 or above for the purge's walk to reach it. ActiveMsgs
// must count the live messages.
//
// The repair writes the header, index and text files anew, under the lock:
// records that name no live message are emptied; a live header no record
// names (found by walking the header file) gets a record under its stored
// number where that record is empty or lies past the end of the index
// (of two such headers of one number, the later in the file); stored
// numbers are set to the position's, a SubFieldLen that leads outside the
// file to the whole subfields behind the header, text ranges past the end
// of the text file are cut there; a BaseMsgNum below 1 becomes the number
// most stored numbers give record 0, or 1; ActiveMsgs is counted. Every
// header stays at its place, every other byte as it was.
//
// The pack writes a new header, text and index file holding the live
// messages in number order, each fixed header, subfield and text byte as it
// was but for TextOfs, which follows the text to its new place. Every
// number stays, and BaseMsgNum with them: the records of deleted messages
// become empty records, and so do the ones before the first live message
// and behind the last, so that the index keeps its length and no number is
// given out twice (a pack that raised BaseMsgNum would make readers that
// misread a large one renumber or garble the base). ActiveMsgs becomes the
// live count and ModCounter rises by one; every other byte of the base
// header stays. The last-read file is
// left as it is: its pointers are message numbers. A base the check finds
// damaged (beyond cut-short deletions and counters) is not packed.
#pragma once

#include <array>
#include <string>

#include "msgbase/maint.h"

namespace quentox {

class JamMaintenance final : public BaseMaintenance {
 public:
  // `path`: the base path without extension, as the area identifier names
  // it (the first 124 characters count, as for the message base object).
  // Its files go through `host`, which must outlive it.
  JamMaintenance(host::Host& host, const std::string& path);

  std::string Describe() const override;
  std::string Key() override;
  uint16_t Board() const override { return 0; }
  std::string SharedName() const override { return {}; }
  bool Exists() override;
  bool Blocked(host::Status* why = nullptr) override;
  bool MayNeedRecovery() const override;
  PackRecovery Recover() override;
  CheckReport Check() override;
  FixReport FixCounters() override;
  PackReport Pack() override;
  RepairReport Repair() override;

 private:
  // .JHR, .JDT, .JDX and .JLR, found as one set.
  std::array<std::string, 4> Names() const;
  PackFiles FilesOfPack(const std::array<std::string, 4>& names) const;

  host::Host& host_;
  std::string path_;
};

}  // namespace quentox
