// The Hudson back end: one board of a five-file base that up to 200 boards
// and the other programs of the BBS share while this program runs.
//
// Sharing. The files are opened deny-none. Every change to the counters in
// MSGINFO.BBS is made under the base lock (byte 406 of MSGINFO.BBS, length
// 1, the byte just behind its record) between a fresh read of the record and
// its write-back, so that messages other programs post or delete between two
// of our deletions keep their counts. The index, header and recipient files
// are read without the lock; the index window is a snapshot, and a header is
// read afresh under the lock before it is marked.
//
// Scanning. The seeks read the shared index in windows of 250 records,
// forward or backward, and pick the live entries (MsgNum not 0xFFFF) of this
// object's board whose numbers lie above (forward) or below (backward) the
// current one. They never look at the headers.
//
// A header counts as loaded only after a MsgStartUp that read a whole record
// carrying the number of the index entry found. Otherwise GetDate is empty,
// the flag tests are false and DeleteMsg writes nothing: no message is ever
// judged or marked by another message's header.
//
// Files. The five files are found as one set (a stray twin of one file in
// another case never joins the base). A base whose files are all there and
// all empty is one whose creation was cut short: it counts as missing and is
// made again. A creation that fails removes what it made.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/absmsg.h"
#include "msgbase/hudson/hudson_records.h"
#include "util/shfile.h"

namespace quentox {

// Codes of this back end besides the file codes.
inline constexpr uint16_t kHudsonNoInfo = 1;         // MSGINFO.BBS record unreadable
inline constexpr uint16_t kHudsonNoDir = 1;          // base directory cannot be made
inline constexpr uint16_t kHudsonBroken = 5000;      // files missing or sizes disagree
inline constexpr uint16_t kHudsonIdxReadFail = 1000; // an index window could not be read

// Results of Check.
inline constexpr uint16_t kBaseWhole = 0;
inline constexpr uint16_t kBaseMissing = 1;
inline constexpr uint16_t kBaseBroken = 2;

inline constexpr uint16_t kSeekWindow = 250;
// The base lock: one byte of MSGINFO.BBS, just behind its record.
inline constexpr int32_t kBaseLockStart = 406;
inline constexpr int32_t kBaseLockLen = 1;

// The window of index records as read: entry i (from 0) is the three bytes
// at 3 * i, number and board, matched where they stand.
using SeekArrayType = std::array<uint8_t, kSeekWindow * MsgIdxType::kSize>;
using TxtRecsType = std::array<MsgTxtType::Bytes, 64>;
// State of a search by recipient; kept for the layout, unused here.
using YourSearchType = std::array<uint8_t, 3679>;
// Last-read pointers of one user for every board.
using LastReadType = std::array<uint16_t, kHudsonBoards>;

// The state of one object. Record numbers are held in 32 bits so that a walk
// over an index of more than 65535 records ends instead of wrapping.
struct HudsonMsgType {
  std::string MsgPath;  // base directory with its backslash, kept whole
  FileObj MsgInfoFile;
  FileObj MsgTxtFile;
  FileObj MsgHdrFile;
  FileObj MsgToIdxFile;
  FileObj MsgIdxFile;
  bool Opened = false;
  bool Locked = false;
  // Outcome of the last header read (0 when it succeeded), or 1000 after a
  // failed index read.
  uint16_t Error = 0;
  // Loaded by MsgStartUp: counts (HdrLoaded) only when it read a whole
  // record carrying the number of the index entry found. Kept as read; its
  // texts are decoded (into MsgHdr) only when a getter asks for them, which
  // the purge never does: it needs the date, the attributes and the number.
  MsgHdrType::Bytes HdrRaw{};
  bool HdrDecoded = false;
  MsgHdrType MsgHdr;
  MsgInfoType MsgInfo;
  uint32_t MsgPos = 0;
  uint16_t SeekNumRead = 0;
  int16_t SeekPos = 0;
  uint32_t SeekStart = 0;
  bool SeekOver = true;
  uint16_t CurrMsgNum = 0;
  uint16_t CurrTxtRec = 0;
  uint16_t CurrTxtPos = 0;
  bool EOM = true;
  uint16_t OrigPoint = 0;
  uint16_t DestPoint = 0;
  bool Echo = false;
  bool CRLast = false;
  uint16_t Area = 0;
  MsgMailType MT = mmtNormal;
};

class HudsonMsgObj : public AbsMsgObj {
 public:
  // Init: obtains the four working blocks (run-time error 203 when memory
  // runs out). No base is named yet. Its files go through `host`, which
  // must outlive it.
  explicit HudsonMsgObj(host::Host& host);
  // Done: releases the blocks. Closing is CloseMsgBase's job; a file still
  // open here (a caller that never closed) is closed so no handle leaks.
  ~HudsonMsgObj() override;

  // The text is the area identifier without its letter: three characters of
  // board number (blanks allowed; not a number gives board 0), then the base
  // directory, kept whole. Binds the five files; touches no disk.
  void SetMsgPath(const std::string& path) override;
  // The same with the board and the directory apart, as the opener has them.
  void SetBoard(uint16_t board, const std::string& dir);
  // 0 success; 5000 broken base, 1 unreadable counters, or the code of the
  // last failing open. A missing base is created first. A base whose files
  // disagree is asked again under the base lock before it is refused:
  // another program may be in the middle of appending a message. On failure
  // no file stays open.
  uint16_t OpenMsgBase() override;
  // 0 or the first failing close's code; releases a base lock still held.
  uint16_t CloseMsgBase() override;
  // Makes the directory and five fresh files (an existing file is emptied:
  // call only when no file of the base holds anything). Both limits are
  // ignored. 1 when the directory cannot be made. On failure the files this
  // call made are removed again.
  uint16_t CreateMsgBase(uint16_t MaxMsg, uint16_t MaxDays) override;
  // True unless none of the five files is present.
  bool MsgBaseExists() override;
  // Takes the base lock (retrying up to 15 s while another process holds
  // it) and reads the counters afresh. True when the lock is held; a second
  // call returns true at once. The lock is never left held on failure.
  bool LockMsgBase() override;
  // Writes the counters back and releases the lock (always attempted).
  // True at once when the lock is not held; false when a step failed.
  bool UnLockMsgBase() override;

  void SetDest(const AddrType& addr) override;
  void SetOrig(const AddrType& addr) override;
  void SetFrom(const std::string& name) override;
  void SetTo(const std::string& name) override;
  void SetSubj(const std::string& subj) override;
  void SetCost(uint16_t cost) override;
  void SetRefer(int32_t num) override;
  void SetSeeAlso(int32_t num) override;
  void SetDate(const std::string& date) override;
  void SetTime(const std::string& time) override;
  void SetLocal(bool on) override;
  void SetRcvd(bool on) override;
  void SetPriv(bool on) override;
  void SetCrash(bool on) override;
  void SetKillSent(bool on) override;
  void SetSent(bool on) override;
  void SetFAttach(bool on) override;
  void SetReqRct(bool on) override;
  void SetReqAud(bool on) override;
  void SetRetRct(bool on) override;
  void SetFileReq(bool on) override;
  void DoString(const std::string& s) override;
  void DoChar(char c) override;
  void DoStringLn(const std::string& s) override;
  // Writing messages is not part of this program: 1 (invalid function).
  uint16_t WriteMsg() override;
  char GetChar() override;
  bool EOM() override;
  std::string GetString(uint16_t MaxLen) override;
  bool WasWrap() override;

  // Fields of the loaded header (empty or 0 when none is loaded).
  std::string GetFrom() override;
  std::string GetTo() override;
  std::string GetSubj() override;
  uint16_t GetCost() override;
  // The stored date text unchanged (at most 8 characters); "" when no
  // header is loaded, so that no age rule judges the message.
  std::string GetDate() override;
  std::string GetTime() override;
  int32_t GetRefer() override;
  int32_t GetSeeAlso() override;
  // The number of the current message, as the last seek found it.
  int32_t GetMsgNum() override;
  void GetOrig(AddrType& addr) override;
  void GetDest(AddrType& addr) override;
  bool IsLocal() override;
  bool IsCrash() override;
  bool IsKillSent() override;
  bool IsSent() override;
  bool IsFAttach() override;
  bool IsReqRct() override;
  bool IsReqAud() override;
  bool IsRetRct() override;
  bool IsFileReq() override;
  bool IsRcvd() override;
  bool IsPriv() override;
  bool IsDeleted() override;
  bool IsEchoed() override;
  int32_t GetMsgLoc() override;
  void SetMsgLoc(int32_t loc) override;
  // Loads the header of the current message (record MsgPos).
  void MsgStartUp() override;
  void MsgTxtStartUp() override;
  uint16_t StartNewMsg() override;
  void SeekFirst(int32_t MsgNum) override;
  void SeekNext() override;
  void SeekPrior() override;
  bool SeekFound() override;
  void YoursFirst(const std::string& Name, const std::string& Handle) override;
  void YoursNext() override;
  bool YoursFound() override;
  // HighMsg of the whole base, whichever board holds it.
  int32_t GetHighMsgNum() override;
  void SetMailType(MsgMailType mt) override;
  uint16_t GetSubArea() override;
  void ReWriteHdr() override;
  // Marks the current message deleted in its header (one bit), its index
  // record (0xFFFF, board kept) and its recipient record ("* Deleted *"),
  // and lowers Active and the board's counter under the base lock. Writes
  // nothing when no header is loaded, the lock is refused or the header
  // read afresh under the lock is not this message's. The counters are
  // lowered only when the marked header reached the file, never below 0, and
  // the board counter only for boards 1 to 200. A header found marked
  // already under the lock (an interrupted deletion, another program) has
  // its records completed, is not counted down, and the answer is false:
  // this call deleted nothing. The lock is released before returning on
  // every path. The seek position is left as it was, so that
  // SeekNext and SeekPrior go on from the deleted number; the window's copy
  // of the entry is marked too, so no later seek lands on the message.
  bool DeleteMsg() override;
  // Active count of this object's board as last read.
  int32_t NumberOfMsgs() override;
  int32_t GetLastRead(int32_t UNum) override;
  void SetLastRead(int32_t UNum, int32_t LR) override;
  int32_t GetTxtPos() override;
  void SetTxtPos(int32_t pos) override;

  // Own operations of the Hudson back end.
  //
  // Positions behind the last index record: a SeekPrior then lands on the
  // board's last live entry in file order.
  virtual void SeekEnd();
  // Positions MSGIDX.BBS, MSGTOIDX.BBS and MSGHDR.BBS at record p; 0 or the
  // code of the first positioning that failed (all three are attempted).
  virtual uint16_t SeekMsgBasePos(uint32_t p);
  // 0 whole base, 1 no file of it present (or every one present empty), 2
  // broken (some file missing, MSGINFO.BBS not 406 bytes, or the three
  // parallel files holding different numbers of whole records).
  virtual uint16_t Check();
  // The echomail and netmail lists are not this program's: no effect.
  virtual void WriteMailIdx(const std::string& FN, int32_t MsgPos);
  // Number of whole records in the index.
  virtual int32_t MsgBaseSize();
  virtual int32_t GetNumActive();
  virtual int32_t GetLowMsgNum();
  // The last-read file is not this program's: LR is left as it is.
  virtual void GetAllLastRead(int32_t UNum, LastReadType& LR);
  virtual int32_t GetHighest(const LastReadType& LR);

 private:
  class DeletionLock;

  // Binds the five files to the spellings of one set (when none is open).
  void BindFiles();
  // Check on the files as bound.
  uint16_t CheckFiles();
  // Check again while holding the base lock; 2 when the lock is not had.
  uint16_t CheckUnderLock();
  // Fills the window with up to `count` (at most 250) index records from
  // SeekStart; on a failed read the window is empty and Error is 1000.
  void SeekRead(uint16_t count);
  // The loaded header, decoded; an empty one when none is loaded.
  const MsgHdrType& Hdr();
  // Releases the base lock without writing the counters.
  void DropLock();
  // Closes whichever of the five files are open, dropping their results.
  void CloseOpenFiles();

  host::Host& host_;
  std::unique_ptr<HudsonMsgType> MsgRec;
  std::unique_ptr<TxtRecsType> MsgChars;
  std::unique_ptr<SeekArrayType> SeekArray;
  std::unique_ptr<YourSearchType> YourInfo;
};

}  // namespace quentox
