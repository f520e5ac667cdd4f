#include "msgbase/absmsg.h"

namespace quentox {

AbsMsgObj::~AbsMsgObj() = default;

// Both back ends bring their own lock, cost and line reading; these bodies
// only keep the table complete for one that does not.
bool AbsMsgObj::LockMsgBase() { return true; }
bool AbsMsgObj::UnLockMsgBase() { return true; }
void AbsMsgObj::SetCost(uint16_t) {}
std::string AbsMsgObj::GetString(uint16_t) { return std::string(); }
uint16_t AbsMsgObj::GetCost() { return 0; }

void AbsMsgObj::DoKludgeLn(const std::string& s) { DoStringLn(s); }

// Kludge lines begin with 0x01; skip them, as long as there is text left.
std::string AbsMsgObj::GetNoKludgeStr(uint16_t MaxLen) {
  std::string line = GetString(MaxLen);
  while (!line.empty() && line[0] == '\x01' && !EOM()) line = GetString(MaxLen);
  return line;
}

int32_t AbsMsgObj::GetNextSeeAlso() { return 0; }
void AbsMsgObj::SetNextSeeAlso(int32_t) {}
void AbsMsgObj::SetEcho(bool) {}
int32_t AbsMsgObj::GetMsgDisplayNum() { return GetMsgNum(); }

// Leaves the position where the search ended.
int32_t AbsMsgObj::GetHighActiveMsgNum() {
  SeekFirst(GetHighMsgNum());
  if (!SeekFound()) SeekPrior();
  return SeekFound() ? GetMsgNum() : 0;
}

}  // namespace quentox
