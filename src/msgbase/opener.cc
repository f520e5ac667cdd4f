#include "msgbase/opener.h"

#include "msgbase/backends.h"

namespace quentox {

void InitMsgPtr(AbsMsgPtr& p, const BaseRef& base) {
  p = base.IsHudson() ? NewHudsonMsgObj(base.board(), base.path()) : NewJamMsgObj(base.path());
}

bool InitMsgPtr(AbsMsgPtr& p, const std::string& id) {
  p.reset();
  std::optional<BaseRef> base = ParseAreaIdentifier(id);
  if (!base) return false;
  InitMsgPtr(p, *base);
  return true;
}

bool OpenOrCreateMsgArea(AbsMsgPtr& p, const BaseRef& base, AreaOpenReport* report) {
  InitMsgPtr(p, base);
  AreaOpenReport seen;
  // Whether creation worked is decided by the open that follows.
  seen.existed = p->MsgBaseExists();
  if (!seen.existed) p->CreateMsgBase(200, 10);
  seen.code = p->OpenMsgBase();
  if (report) *report = seen;
  if (seen.code != 0) {
    DoneMsgPtr(p);
    return false;
  }
  return true;
}

bool OpenOrCreateMsgArea(AbsMsgPtr& p, const std::string& id, AreaOpenReport* report) {
  std::optional<BaseRef> base = ParseAreaIdentifier(id);
  if (!base) {
    p.reset();
    return false;
  }
  return OpenOrCreateMsgArea(p, *base, report);
}

bool CloseMsgArea(AbsMsgPtr& p) {
  if (!p) return false;
  bool ok = p->CloseMsgBase() == 0;
  DoneMsgPtr(p);
  return ok;
}

void DoneMsgPtr(AbsMsgPtr& p) { p.reset(); }

std::unique_ptr<BaseMaintenance> InitMaintenance(const BaseRef& base) {
  return base.IsHudson() ? NewHudsonMaintenance(base.board(), base.path()) : NewJamMaintenance(base.path());
}

std::unique_ptr<BaseMaintenance> InitMaintenance(const std::string& id) {
  std::optional<BaseRef> base = ParseAreaIdentifier(id);
  if (!base) return nullptr;
  return InitMaintenance(*base);
}

}  // namespace quentox
