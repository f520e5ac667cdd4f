// The area opener: turns an area identifier into an open message-base object
// of the right back end, creating an empty base first where none exists, and
// later closes and disposes of it. The only place that knows which letter
// selects which back end: H Hudson, J JAM (either case). S, F and E name
// formats this program does not carry and are unknown here, like any other
// letter.
//
// The remainder handed to the back end is characters 2 to 129 of the
// identifier (at most 128 characters).
#pragma once

#include <string>

#include <memory>

#include "msgbase/absmsg.h"
#include "msgbase/maint.h"

namespace quentox {

// Sets p to a new, not yet opened object with its path set, or to none;
// true when the letter was known. The object works through `host`, which
// must outlive it.
bool InitMsgPtr(host::Host& host, AbsMsgPtr& p, const std::string& id);
// What OpenOrCreateMsgArea met, for a caller that reports it; left as it
// was when the identifier's letter is unknown.
struct AreaOpenReport {
  bool existed = true;  // MsgBaseExists answered true: nothing had to be made
  uint16_t code = 0;    // what OpenMsgBase returned (0 when it was not reached)
};
// True with p holding an open base, or false with p none.
bool OpenOrCreateMsgArea(host::Host& host, AbsMsgPtr& p, const std::string& id, AreaOpenReport* report = nullptr);
// Closes and disposes of the base; true when the close succeeded. p is none
// afterwards; false when it was none already.
bool CloseMsgArea(AbsMsgPtr& p);
// Disposes of the object without closing it; p is none afterwards.
void DoneMsgPtr(AbsMsgPtr& p);

// The maintenance (check, counters, pack) of the base an identifier names,
// by the same letters and the same remainder as InitMsgPtr; none for an
// unknown letter. Touches no disk.
std::unique_ptr<BaseMaintenance> InitMaintenance(host::Host& host, const std::string& id);

}  // namespace quentox
