// Fuzz support: one area driven as the purge drives it, through the public
// entry points only (the area opener, the operation table, the passes), so
// that the base targets keep working whatever the back ends do inside.
#pragma once

#include <cstdint>
#include <string>

#include <optional>

#include "fuzz/fuzz_input.h"
#include "host/dryrun.h"
#include "host/fs.h"
#include "msgbase/opener.h"
#include "purge/passes.h"
#include "support/host_fs.h"

namespace quentox::fuzz {

// Every header the seeks reach, loaded and read through the getters.
// Forward seeks give rising numbers and backward ones falling numbers,
// which also bounds both walks.
inline void WalkArea(AbsMsgObj& base) {
  bool first = true;
  int32_t last = 0;
  for (base.SeekFirst(1); base.SeekFound(); base.SeekNext()) {
    int32_t num = base.GetMsgNum();
    FUZZ_CHECK(first || num > last);
    first = false;
    last = num;
    base.MsgStartUp();
    base.GetFrom();
    base.GetTo();
    base.GetSubj();
    FUZZ_CHECK(base.GetDate().size() <= 8);
    base.GetTime();
    AddrType orig, dest;
    base.GetOrig(orig);
    base.GetDest(dest);
    base.IsRcvd();
    base.IsDeleted();
  }
  first = true;
  base.SeekFirst(base.GetHighMsgNum());
  if (!base.SeekFound()) base.SeekPrior();
  for (; base.SeekFound(); base.SeekPrior()) {
    int32_t num = base.GetMsgNum();
    FUZZ_CHECK(first || num < last);
    first = false;
    last = num;
    base.MsgStartUp();
    base.GetDate();
  }
}

// A seek to any number, then a few steps either way from it. A message
// found is the lowest not below the number (checked for numbers both back
// ends can hold).
inline void SeekAround(AbsMsgObj& base, int32_t n) {
  base.SeekFirst(n);
  if (base.SeekFound() && n >= 1 && n <= 0xFFFF) FUZZ_CHECK(base.GetMsgNum() >= n);
  for (int i = 0; i < 3 && base.SeekFound(); ++i) {
    base.MsgStartUp();
    base.GetDate();
    base.SeekNext();
  }
  base.SeekFirst(n);
  if (!base.SeekFound()) base.SeekPrior();
  for (int i = 0; i < 3 && base.SeekFound(); ++i) {
    base.MsgStartUp();
    base.GetDate();
    base.SeekPrior();
  }
}

// Opens the area `id` (creating a missing base; for a dry run over the
// file system that keeps every write in memory), walks it, seeks around the
// settings' number, runs the age and the count pass with the settings'
// limits, walks it again and closes it.
inline void DriveArea(const std::string& id, const AreaSettings& area) {
  host::Host disk(quentox::testing::HostFs());
  std::optional<host::WriteDiscardingFs> discard;
  std::optional<host::Host> dry;
  if (area.flags & kFlagDryRun) {
    discard.emplace(disk.Fs());
    dry.emplace(disk, *discard);
  }
  host::Host& host = dry ? *dry : disk;
  AbsMsgPtr base;
  if (!OpenOrCreateMsgArea(host, base, id)) {
    FUZZ_CHECK(!base);
    return;
  }
  base->SetMailType(mmtEchoMail);
  WalkArea(*base);
  SeekAround(*base, area.seek);
  PurgePasses passes(host);
  passes.StartArea();
  passes.PurgeDates(*base, DaysKillLimit(area.days), RecvKillLimit(area.recv));
  passes.PurgeCount(*base, CountKillLimit(area.count));
  WalkArea(*base);
  CloseMsgArea(base);
  FUZZ_CHECK(!base);
}

}  // namespace quentox::fuzz
