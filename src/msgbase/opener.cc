/*
 * Chooses the Hudson or the JAM back end for a base and hands out its message object or its
 * maintenance. The overloads that take text parse it and pass the result to those that take a
 * BaseRef, where the choice is made.
 */
#include "msgbase/opener.h"

#include "msgbase/backends.h"

namespace quentox {

void InitMsgPtr(host::Host& host, AbsMsgPtr& p, const BaseRef& base) {
  p = base.IsHudson() ? NewHudsonMsgObj(host, base.board(), base.path()) : NewJamMsgObj(host, base.path());
}

bool InitMsgPtr(host::Host& host, AbsMsgPtr& p, const std::string& id) {
  // Cleared before parsing, so that an unknown identifier does not leave the caller with the
  // previous area's object.
  p.reset();
  std::optional<BaseRef> base = ParseAreaIdentifier(id);
  if (!base) return false;
  InitMsgPtr(host, p, *base);
  return true;
}

bool OpenOrCreateMsgArea(host::Host& host, AbsMsgPtr& p, const BaseRef& base, AreaOpenReport* report) {
  InitMsgPtr(host, p, base);
  AreaOpenReport seen;
  // Whether creation worked is decided by the open that follows.
  seen.existed = p->MsgBaseExists();
  if (!seen.existed) p->CreateMsgBase(200, 10);
  seen.code = p->OpenMsgBase();
  // Asked while the object still exists; DoneMsgPtr below destroys it together with what it
  // remembers.
  if (seen.code != 0) seen.failure = p->FailureMet();
  if (report) *report = seen;
  if (seen.code != 0) {
    DoneMsgPtr(p);
    return false;
  }
  return true;
}

bool OpenOrCreateMsgArea(host::Host& host, AbsMsgPtr& p, const std::string& id, AreaOpenReport* report) {
  std::optional<BaseRef> base = ParseAreaIdentifier(id);
  if (!base) {
    p.reset();
    return false;
  }
  return OpenOrCreateMsgArea(host, p, *base, report);
}

bool CloseMsgArea(AbsMsgPtr& p) {
  if (!p) return false;
  bool ok = p->CloseMsgBase() == 0;
  // The object goes even when the close failed, so a caller cannot try the close again.
  DoneMsgPtr(p);
  return ok;
}

void DoneMsgPtr(AbsMsgPtr& p) { p.reset(); }

std::unique_ptr<BaseMaintenance> InitMaintenance(host::Host& host, const BaseRef& base) {
  return base.IsHudson() ? NewHudsonMaintenance(host, base.board(), base.path())
                         : NewJamMaintenance(host, base.path());
}

std::unique_ptr<BaseMaintenance> InitMaintenance(host::Host& host, const std::string& id) {
  std::optional<BaseRef> base = ParseAreaIdentifier(id);
  if (!base) return nullptr;
  return InitMaintenance(host, *base);
}

}  // namespace quentox
