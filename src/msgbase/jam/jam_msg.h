// The JAM back end: one message area kept in four files that share a base
// path (see jam_records.h for the layouts).
//
// Sharing. Other programs of the BBS (nodes, tossers, editors, readers) use
// the same files while this object works on them: every file is opened
// deny-none, headers and index records are read without a lock, and a
// deletion is the only change. A deletion takes the base lock (one byte at
// offset 0 of ".JHR"), reads the base header, the message's index record and
// its fixed header again under that lock, and writes back only fresh copies:
// whatever was read before the lock may have been changed by another program
// since, and writing it back would undo that change.
//
// Message numbers. Index record k describes number BaseMsgNum + k. Other
// programs leave garbage in BaseMsgNum, so the arithmetic is 64-bit inside;
// a number outside the 32-bit range of the interface is never found.
//
// Files. The four files are found as one set (a stray twin of one file in
// another case never joins the base). A header file whose base holds not a
// byte is what a creation cut short leaves: it counts as missing and is made
// again. A creation that fails removes what it made.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/absmsg.h"
#include "msgbase/jam/jam_records.h"
#include "util/addr.h"
#include "util/shfile.h"

namespace quentox {

// The header of the current message as read: the fixed header, and up to
// JamSubBufSize bytes of the subfields behind it once they were asked for.
struct HdrType {
  JamMsgHdrType JamHdr;  // decoded from the first JamMsgHdrSize bytes of Raw
  std::array<uint8_t, JamMsgHdrSize + JamSubBufSize> Raw;
  std::span<const uint8_t> SubBuf() const {
    return std::span<const uint8_t>(Raw).subspan(JamMsgHdrSize);
  }
};

using JamIdxArrayType = std::array<JamIdxType, JamIdxBufSize + 1>;
using JamTxtBufType = std::array<char, JamTxtBufSize + 1>;

// State of one open base.
struct JamMsgType {
  FileObj HdrFile;  // ".JHR", records of 1 byte
  FileObj TxtFile;  // ".JDT", records of 1 byte
  FileObj IdxFile;  // ".JDX", records of JamIdxSize bytes
  std::string MsgPath;  // at most 124 characters, so an extension fits in 128
  JamHdrType BaseHdr;
  AddrType Dest;
  AddrType Orig;
  std::string MsgFrom;  // at most 65
  std::string MsgTo;    // at most 65
  std::string MsgSubj;  // at most 100
  std::string MsgDate;  // "MM-DD-YY"
  std::string MsgTime;  // "HH:II"
  int64_t CurrMsgNum = 0;
  std::string YourName;
  std::string YourHdl;
  uint32_t NameCrc = 0;
  uint32_t HdlCrc = 0;
  int32_t TxtPos = 0;
  int32_t TxtEnd = 0;
  int32_t TxtBufStart = 0;
  uint16_t TxtRead = 0;
  MsgMailType MailType = mmtNormal;
  FileObj BufFile;
  int32_t LockCount = 0;   // nesting depth of LockMsgBase
  bool LockHeld = false;   // the outermost LockMsgBase took the lock and read the base header
  int64_t IdxStart = 0;    // index position of cache entry 0
  uint16_t IdxRead = 0;    // cache entries loaded
  std::array<char, TxtSubBufSize + 1> TxtSubBuf{};  // kludge lines, each ended by 13
  int16_t TxtSubChars = 0;
};

class JamMsgObj : public AbsMsgObj {
 public:
  // Init: obtains the working blocks (out of memory ends the program with
  // run-time error 203), the header buffer with the first header read and
  // the text buffer with the first text; no base is named yet. Its files
  // go through `host`, which must outlive it.
  explicit JamMsgObj(host::Host& host);
  // Done: releases the blocks. Closing is CloseMsgBase's job; an object
  // destroyed open still closes its files and releases a lock it holds.
  ~JamMsgObj() override;

  // Keeps the first 124 characters: the base path without extension.
  void SetMsgPath(const std::string& path) override;
  // Opens ".JHR", ".JDT" and ".JDX" deny-none and reads the base header
  // except byte 0, which the base lock covers (so the open succeeds while
  // another program holds the lock). 0, or the first failing step's code
  // (2 missing file, 100 a ".JHR" shorter than 1024 bytes); after a failure
  // no file is left open.
  uint16_t OpenMsgBase() override;
  // Closes all three files; the code of the first close that failed.
  // Releases the base lock if this object still holds it.
  uint16_t CloseMsgBase() override;
  // Makes the directory of the path, writes a fresh base header over the
  // first 1024 bytes of ".JHR" and creates the other three files empty where
  // missing; existing messages, index records and texts stay in place.
  // Both limits are ignored. On failure the files this call made are
  // removed again.
  uint16_t CreateMsgBase(uint16_t MaxMsg, uint16_t MaxDays) override;
  // True when ".JHR" exists and some file of the base holds a byte.
  bool MsgBaseExists() override;
  // Nested: only the outermost call takes the lock (waiting up to the
  // shared layer's retries) and reads the base header afresh. False when the
  // lock or the read failed; the count is raised either way, and a lock
  // whose header read failed is released at once.
  bool LockMsgBase() override;
  // The outermost call writes the base header back under the lock and then
  // releases it. False when the lock had not been taken or a step failed.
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
  void DoKludgeLn(const std::string& s) override;
  // Writing messages is not part of this back end: returns 1 (invalid function).
  uint16_t WriteMsg() override;
  char GetChar() override;
  bool EOM() override;
  std::string GetString(uint16_t MaxLen) override;
  bool WasWrap() override;
  std::string GetFrom() override;
  std::string GetTo() override;
  std::string GetSubj() override;
  uint16_t GetCost() override;
  // "MM-DD-YY" of the loaded header's DateWritten.
  std::string GetDate() override;
  // "HH:II", the hour filled with a blank.
  std::string GetTime() override;
  int32_t GetRefer() override;
  int32_t GetSeeAlso() override;
  int32_t GetNextSeeAlso() override;
  void SetNextSeeAlso(int32_t num) override;
  int32_t GetMsgNum() override;
  void GetOrig(AddrType& addr) override;
  void GetDest(AddrType& addr) override;
  // The attribute questions answer from the loaded header; false when the
  // last MsgStartUp loaded none.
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
  // Reads the current message's fixed header with one read. An index record
  // pointing into the base header, a header shorter than its fixed part or
  // one without the signature counts as not read (Error 100). The subfields (sender, receiver, subject, addresses,
  // kludge lines) are read with one more read and decoded, and the date and
  // time texts made, when the first of
  // GetFrom, GetTo, GetSubj, GetOrig, GetDest or TxtSub asks for them, as
  // the header said when it was loaded (its file-attached and file-request
  // bits choose the subject). Orig and Dest keep what the last header that
  // carried an address left in them.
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
  // BaseMsgNum + records in ".JDX" - 1, measured at every call; held to the
  // 32-bit range.
  int32_t GetHighMsgNum() override;
  void SetMailType(MsgMailType mt) override;
  uint16_t GetSubArea() override;
  // Writes the loaded fixed header (not its subfields) back where it was
  // read, under the base lock. Error 5 when the lock could not be had, 100
  // when no header of the current message is loaded.
  void ReWriteHdr() override;
  // Marks the current message deleted: under the lock, re-reads its index
  // record and fixed header and goes on only when the record still points at
  // the header MsgStartUp read, that header carries the signature and is not
  // deleted yet. Then sets the deleted bit on the fresh header, empties the
  // index record (writing only that record), lowers ActiveMsgs (not below 0)
  // and raises ModCounter. Does nothing, and takes no lock, when the loaded
  // header is already deleted or the last MsgStartUp loaded none.
  bool DeleteMsg() override;
  int32_t NumberOfMsgs() override;
  int32_t GetLastRead(int32_t UNum) override;
  void SetLastRead(int32_t UNum, int32_t LR) override;
  int32_t GetTxtPos() override;
  void SetTxtPos(int32_t pos) override;

  // Operations of this back end outside the table.
  void SetAttr1(uint32_t mask, bool on);
  // Appends the line and a carriage return to the kludge buffer; what finds
  // no room (beyond 4097 characters) is dropped.
  void AddTxtSub(std::string_view line);
  // Loads up to JamIdxBufSize records from IdxStart (0 when negative) into
  // the cache; IdxRead is the number loaded (0 after a failure).
  uint16_t ReadIdx();
  // Writes the cache entry of the current message to ".JDX", and no other:
  // the rest of the window may be older than what other programs wrote since.
  uint16_t WriteIdx();
  // Gives the current index position; reloads the cache from 30 records
  // before it when it lies outside the window.
  uint16_t ReReadIdx(int64_t& pos);

  // Inspection, for tests and tools. The decoded subfield texts and the date
  // and time texts in it are filled only once a question asked for them.
  const JamMsgType& State() const { return *JM; }
  const JamIdxArrayType& IdxCache() const { return *JamIdx; }
  const HdrType& Header() const {
    static const HdrType kNoneRead{};
    return MsgHdr ? *MsgHdr : kNoneRead;
  }
  uint16_t LastError() const { return Error; }
  // The kludge lines of the loaded header (decoding its subfields first).
  std::string_view TxtSub();

 private:
  host::Host& host_;
  int64_t HighMsgNum();
  bool AtMostHigh(int64_t n);
  // The cache entry of an index position, or null when the window lacks it.
  JamIdxType* CachedIdx(int64_t pos);
  bool CurrentIsEmpty();
  bool HasAttr(uint32_t bit) const;
  uint16_t ReadHdrRest();
  bool OpenHeader(const std::string& name);
  void DecodeLoadedSubfields();
  void DecodeSubfields();
  void MakeDateText(bool time);
  uint16_t WriteLoadedHdr();
  bool DeleteLocked();
  JamIdxType* ReadFresh(JamMsgHdrType& fresh);
  uint16_t CloseFiles();
  // The files of the base as one set: .JHR, .JDT, .JDX, .JLR.
  std::array<std::string, 4> FileNames() const;

  std::unique_ptr<JamMsgType> JM;
  std::unique_ptr<HdrType> MsgHdr;
  std::unique_ptr<JamIdxArrayType> JamIdx;
  std::unique_ptr<JamTxtBufType> TxtBuf;
  uint16_t Error = 0;

  // What the last MsgStartUp loaded (HdrLoaded says whether MsgHdr holds a
  // header of the current message): the index position and the ".JHR"
  // offset it was read from, and its Attr1 as read. Then whether its
  // subfields were read and decoded since, and how many subfield bytes that
  // read delivered.
  int64_t HdrPos = -1;
  int32_t HdrLoc = -1;
  uint32_t LoadedAttr1 = 0;
  bool SubfieldsDecoded = false;
  size_t SubRead = 0;
  // DateWritten of the last header loaded successfully (Loaded: there was
  // one), and whether MsgDate and MsgTime were made from it yet.
  uint32_t LoadedDate = 0;
  bool Loaded = false;
  bool DateMade = false;
  bool TimeMade = false;
  // Records of ".JDX" at its last measurement; it only grows while we scan.
  int64_t IdxRecsSeen = 0;
  // The last seek measured ".JDX" (it looked past the end last measured).
  bool EndMeasuredInSeek = false;
  // The set of files MsgBaseExists found, for the OpenMsgBase that follows
  // it (the opener asks one after the other); dropped by a creation.
  std::optional<std::array<std::string, 4>> ExistsNames;
  // MsgBaseExists left the header file open with its base header read.
  bool HeaderOpened = false;
};

}  // namespace quentox
