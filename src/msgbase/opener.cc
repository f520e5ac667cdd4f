#include "msgbase/opener.h"

#include "msgbase/backends.h"

namespace quentox {

namespace {
// The back end sees at most 128 characters after the letter.
constexpr size_t kMaxBasePath = 128;
}  // namespace

bool InitMsgPtr(host::Host& host, AbsMsgPtr& p, const std::string& id) {
  p.reset();
  if (id.empty()) return false;
  switch (id[0]) {
    case 'H':
    case 'h':
      p = NewHudsonMsgObj(host);
      break;
    case 'J':
    case 'j':
      p = NewJamMsgObj(host);
      break;
    default:
      // S, F and E (Squish, *.MSG, Ezycom) are formats this program does not
      // carry; like any other letter they make nothing.
      break;
  }
  if (!p) return false;
  p->SetMsgPath(id.substr(1, kMaxBasePath));
  return true;
}

bool OpenOrCreateMsgArea(host::Host& host, AbsMsgPtr& p, const std::string& id, AreaOpenReport* report) {
  if (!InitMsgPtr(host, p, id)) return false;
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

bool CloseMsgArea(AbsMsgPtr& p) {
  if (!p) return false;
  bool ok = p->CloseMsgBase() == 0;
  DoneMsgPtr(p);
  return ok;
}

void DoneMsgPtr(AbsMsgPtr& p) { p.reset(); }

std::unique_ptr<BaseMaintenance> InitMaintenance(host::Host& host, const std::string& id) {
  if (id.empty()) return nullptr;
  switch (id[0]) {
    case 'H':
    case 'h':
      return NewHudsonMaintenance(host, id.substr(1, kMaxBasePath));
    case 'J':
    case 'j':
      return NewJamMaintenance(host, id.substr(1, kMaxBasePath));
    default:
      return nullptr;
  }
}

}  // namespace quentox
