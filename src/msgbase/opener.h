// The area opener: turns the base an area names (msgbase/base_ref.h) into an
// open message-base object of the right back end, creating an empty base
// first where none exists, and later closes and disposes of it. Each entry
// point also takes an area identifier in text, read by ParseAreaIdentifier;
// one that names no base (empty, or of an unknown letter) makes nothing.
#pragma once

#include <string>

#include <memory>

#include "msgbase/absmsg.h"
#include "msgbase/base_ref.h"
#include "msgbase/maint.h"

namespace quentox {

// Sets p to a new, not yet opened object with its path set, or to none;
// true when the identifier's letter was known. The object works through
// `host`, which must outlive it.
void InitMsgPtr(host::Host& host, AbsMsgPtr& p, const BaseRef& base);
bool InitMsgPtr(host::Host& host, AbsMsgPtr& p, const std::string& id);
// What OpenOrCreateMsgArea met, for a caller that reports it; left as it
// was when the identifier's letter is unknown.
struct AreaOpenReport {
  bool existed = true;  // MsgBaseExists answered true: nothing had to be made
  uint16_t code = 0;    // what OpenMsgBase returned (0 when it was not reached)
  host::Status failure;  // when the open failed: the first failure the base met (AbsMsgObj::FailureMet)
};
// True with p holding an open base, or false with p none.
bool OpenOrCreateMsgArea(host::Host& host, AbsMsgPtr& p, const BaseRef& base, AreaOpenReport* report = nullptr);
bool OpenOrCreateMsgArea(host::Host& host, AbsMsgPtr& p, const std::string& id, AreaOpenReport* report = nullptr);
// Closes and disposes of the base; true when the close succeeded. p is none
// afterwards; false when it was none already.
bool CloseMsgArea(AbsMsgPtr& p);
// Disposes of the object without closing it; p is none afterwards.
void DoneMsgPtr(AbsMsgPtr& p);

// The maintenance (check, counters, pack) of the base; none for an
// identifier that names none. Touches no disk.
std::unique_ptr<BaseMaintenance> InitMaintenance(host::Host& host, const BaseRef& base);
std::unique_ptr<BaseMaintenance> InitMaintenance(host::Host& host, const std::string& id);

}  // namespace quentox
