// The abstract message base. Every back end (Hudson, JAM) derives from
// AbsMsgObj and fills the same table of 90 operations in the same order; the
// purge driver and the area opener drive a base only through this table and
// never learn which format is behind it.
//
// The constructor of a back end is its Init (it obtains every working block;
// running out of memory ends the program with run-time error 203) and the
// virtual destructor is Done (it releases the blocks; it does not close the
// base, CloseMsgBase comes first).
//
// Results: 16-bit codes with 0 for success, or Booleans with true for
// success; nothing throws and nothing is logged.
//
// Contracts of the operations the purge uses:
//  SetMsgPath     names the base (at most 128 characters from the opener).
//  MsgBaseExists  true when the base's files are present.
//  CreateMsgBase  makes an empty base (and its directory); both limits are
//                 ignored by the Hudson and JAM back ends.
//  OpenMsgBase    opens the base's files.
//  SeekFirst(n)   positions on the present message of the area with the
//                 lowest number not below n.
//  SeekNext/SeekPrior  the next higher / lower present message; after a
//                 fruitless SeekFirst(n), SeekPrior lands on the newest
//                 present message numbered below n.
//  SeekFound      the last seek found a present message (a DeleteMsg since
//                 then does not change it).
//  GetHighMsgNum  the highest number the base handed out (for a Hudson base
//                 over all boards); that message may be deleted or belong to
//                 another board.
//  MsgStartUp     loads the current message's header; comes before GetDate,
//                 IsRcvd, IsDeleted and DeleteMsg. HeaderLoaded() then tells
//                 whether the entry found led to a header of that message:
//                 an entry that names no message (a damaged index, a header
//                 of another number) is nothing to judge, count or delete.
//  GetDate        "MM-DD-YY" text of the date written.
//  IsRcvd         the message is marked received by its addressee.
//  IsDeleted      the loaded header is marked deleted (false when no header
//                 is loaded).
//  DeleteMsg      marks the current message deleted; the position stays, so
//                 SeekNext and SeekPrior go on from its number. True when
//                 this call marked it in the base; false when nothing was
//                 deleted (the lock was refused, no header loaded, or it was
//                 deleted already, by this run or another program).
//
// A present message is one of the area that exists and is not marked deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/status.h"
#include "util/addr.h"

namespace quentox {

enum MsgMailType : uint8_t { mmtNormal = 0, mmtEchoMail = 1, mmtNetMail = 2 };

class AbsMsgObj {
 public:
  AbsMsgObj() = default;
  AbsMsgObj(const AbsMsgObj&) = delete;
  AbsMsgObj& operator=(const AbsMsgObj&) = delete;

  // Done.
  virtual ~AbsMsgObj();
  virtual void SetMsgPath(const std::string& path) = 0;
  virtual uint16_t OpenMsgBase() = 0;
  virtual uint16_t CloseMsgBase() = 0;
  virtual uint16_t CreateMsgBase(uint16_t MaxMsg, uint16_t MaxDays) = 0;
  virtual bool MsgBaseExists() = 0;
  virtual bool LockMsgBase();
  virtual bool UnLockMsgBase();
  virtual void SetDest(const AddrType& addr) = 0;
  virtual void SetOrig(const AddrType& addr) = 0;
  virtual void SetFrom(const std::string& name) = 0;
  virtual void SetTo(const std::string& name) = 0;
  virtual void SetSubj(const std::string& subj) = 0;
  virtual void SetCost(uint16_t cost);
  virtual void SetRefer(int32_t num) = 0;
  virtual void SetSeeAlso(int32_t num) = 0;
  virtual void SetDate(const std::string& date) = 0;
  virtual void SetTime(const std::string& time) = 0;
  virtual void SetLocal(bool on) = 0;
  virtual void SetRcvd(bool on) = 0;
  virtual void SetPriv(bool on) = 0;
  virtual void SetCrash(bool on) = 0;
  virtual void SetKillSent(bool on) = 0;
  virtual void SetSent(bool on) = 0;
  virtual void SetFAttach(bool on) = 0;
  virtual void SetReqRct(bool on) = 0;
  virtual void SetReqAud(bool on) = 0;
  virtual void SetRetRct(bool on) = 0;
  virtual void SetFileReq(bool on) = 0;
  virtual void DoString(const std::string& s) = 0;
  virtual void DoChar(char c) = 0;
  virtual void DoStringLn(const std::string& s) = 0;
  virtual void DoKludgeLn(const std::string& s);
  virtual uint16_t WriteMsg() = 0;
  virtual char GetChar() = 0;
  virtual bool EOM() = 0;
  virtual std::string GetString(uint16_t MaxLen);
  virtual std::string GetNoKludgeStr(uint16_t MaxLen);
  virtual bool WasWrap() = 0;
  virtual std::string GetFrom() = 0;
  virtual std::string GetTo() = 0;
  virtual std::string GetSubj() = 0;
  virtual uint16_t GetCost();
  virtual std::string GetDate() = 0;
  virtual std::string GetTime() = 0;
  virtual int32_t GetRefer() = 0;
  virtual int32_t GetSeeAlso() = 0;
  virtual int32_t GetNextSeeAlso();
  virtual void SetNextSeeAlso(int32_t num);
  virtual int32_t GetMsgNum() = 0;
  virtual void GetOrig(AddrType& addr) = 0;
  virtual void GetDest(AddrType& addr) = 0;
  virtual bool IsLocal() = 0;
  virtual bool IsCrash() = 0;
  virtual bool IsKillSent() = 0;
  virtual bool IsSent() = 0;
  virtual bool IsFAttach() = 0;
  virtual bool IsReqRct() = 0;
  virtual bool IsReqAud() = 0;
  virtual bool IsRetRct() = 0;
  virtual bool IsFileReq() = 0;
  virtual bool IsRcvd() = 0;
  virtual bool IsPriv() = 0;
  virtual bool IsDeleted() = 0;
  virtual bool IsEchoed() = 0;
  virtual int32_t GetMsgLoc() = 0;
  virtual void SetMsgLoc(int32_t loc) = 0;
  virtual void MsgStartUp() = 0;
  virtual void MsgTxtStartUp() = 0;
  virtual uint16_t StartNewMsg() = 0;
  virtual void SeekFirst(int32_t MsgNum) = 0;
  virtual void SeekNext() = 0;
  virtual void SeekPrior() = 0;
  virtual bool SeekFound() = 0;
  virtual void YoursFirst(const std::string& Name, const std::string& Handle) = 0;
  virtual void YoursNext() = 0;
  virtual bool YoursFound() = 0;
  virtual int32_t GetHighMsgNum() = 0;
  virtual void SetMailType(MsgMailType mt) = 0;
  virtual uint16_t GetSubArea() = 0;
  virtual void ReWriteHdr() = 0;
  virtual bool DeleteMsg() = 0;
  virtual void SetEcho(bool on);
  virtual int32_t NumberOfMsgs() = 0;
  virtual int32_t GetLastRead(int32_t UNum) = 0;
  virtual void SetLastRead(int32_t UNum, int32_t LR) = 0;
  virtual int32_t GetMsgDisplayNum();
  virtual int32_t GetTxtPos() = 0;
  virtual void SetTxtPos(int32_t pos) = 0;
  virtual int32_t GetHighActiveMsgNum();

  // Whether the last MsgStartUp loaded a header of the current message.
  bool HeaderLoaded() const { return HdrLoaded; }

  // Beside the codes: the first failure this object met, with the host's
  // account of it, since it was made or last opened (a successful open
  // starts afresh: what it met on its way is behind it). The reason lines
  // tell it.
  const host::Status& FailureMet() const { return failure_met_.First(); }

 protected:
  // Keeps a result the object met, and gives its code.
  uint16_t Met(const host::Status& result) { return failure_met_.Keep(result); }
  host::FirstAccount failure_met_;

  // The last text line returned ended by word wrap (WasWrap reports it).
  bool LastSoft = false;
  // Set by MsgStartUp: the header read belongs to the entry found.
  bool HdrLoaded = false;
};

// The base lock for the length of a scope: taken with LockMsgBase, released
// with UnLockMsgBase on every way out, whether the lock was had or not (the
// calls come in pairs).
class MsgBaseLock {
 public:
  explicit MsgBaseLock(AbsMsgObj& base) : base_(base), held_(base.LockMsgBase()) {}
  ~MsgBaseLock() { base_.UnLockMsgBase(); }
  MsgBaseLock(const MsgBaseLock&) = delete;
  MsgBaseLock& operator=(const MsgBaseLock&) = delete;

  bool held() const { return held_; }

 private:
  AbsMsgObj& base_;
  bool held_;
};

// Owns the object from the opener's construction until CloseMsgArea or
// DoneMsgPtr disposes of it.
using AbsMsgPtr = std::unique_ptr<AbsMsgObj>;

}  // namespace quentox
