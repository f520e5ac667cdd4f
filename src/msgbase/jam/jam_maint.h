// The maintenance of a JAM base (msgbase/maint.h): its check, the repair of
// ActiveMsgs, and its pack.
//
// What a check judges, index record by index record: an empty record is no
// message; any other leads to a fixed header inside the header file, behind
// the base header, with the JAM signature, the number the record stands for
// (BaseMsgNum + its position) and subfields that fit the length the header
// gives them and the file. Such a header marked deleted behind a live record
// is a deletion cut short; one not marked is a live message, whose text must
// lie inside the text file. ActiveMsgs must count the live messages.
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
  explicit JamMaintenance(const std::string& path);

  std::string Describe() const override;
  std::string Key() override;
  uint16_t Board() const override { return 0; }
  std::string SharedName() const override { return {}; }
  bool Exists() override;
  bool MayNeedRecovery() const override;
  PackRecovery Recover() override;
  CheckReport Check() override;
  FixReport FixCounters() override;
  PackReport Pack() override;

 private:
  // .JHR, .JDT, .JDX and .JLR, found as one set.
  std::array<std::string, 4> Names() const;
  PackFiles FilesOfPack(const std::array<std::string, 4>& names) const;

  std::string path_;
};

}  // namespace quentox
