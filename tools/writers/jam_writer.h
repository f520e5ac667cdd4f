// Writes JAM message bases for the tests, the benchmarks and the sample
// tool; never linked into the product.
//
// Every message gets a fixed header whose carried fields (TimesRead, the
// CRCs, the reply links, DateRcvd, Attr2, Cost...) hold distinct non-zero
// values, so that a test comparing files byte for byte sees any field that
// a deletion should have left alone.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/jam/jam_records.h"

namespace quentox::writers {

struct JamSub {
  uint16_t Id = 0;
  std::string Data;  // bytes as they stand, no terminator
};

struct JamMsg {
  bool Empty = false;  // an empty index record (FFFFFFFF FFFFFFFF); no header
  uint32_t DateWritten = 0;
  uint32_t Attr1 = 0;
  std::vector<JamSub> Subfields;
  // Written instead of Subfields, as they stand (for damaged subfield areas).
  std::optional<std::vector<uint8_t>> RawSubfields;
  // Stored instead of the true length of the subfield area.
  std::optional<int32_t> SubFieldLen;
  std::string Text;
  uint32_t MsgToCrc = 0;
};

struct JamLayout {
  int32_t BaseMsgNum = 1;
  std::optional<uint32_t> ActiveMsgs;  // default: the live messages
  uint32_t ModCounter = 0;
  uint32_t PwdCRC = 0xFFFFFFFFu;
  uint32_t Created = 0;
  std::vector<uint8_t> Extra;  // the first bytes of the reserved area (at most 1000)
  bool LowerCaseNames = false;  // base.jhr ... instead of base.JHR ...
  std::vector<JamMsg> Msgs;
};

struct JamWritten {
  std::string Jhr, Jdt, Jdx, Jlr;  // host paths of the four files
  std::vector<int32_t> HdrLoc;     // per message, -1 for an empty record
};

// Common subfields.
JamSub JamFrom(const std::string& name);
JamSub JamTo(const std::string& name);
JamSub JamSubject(const std::string& subj);
JamSub JamMsgId(const std::string& id);
JamSub JamSeenBy(const std::string& line);
JamSub JamPath(const std::string& line);

// The subfield area of a message as the writer stores it: RawSubfields
// when given, else each subfield's head and data in turn.
std::vector<uint8_t> JamSubfieldBytes(const JamMsg& m);

// The fixed header the writer stores for the message of index position n
// (which seeds the carried fields), numbered msg_num, whose text lies at
// text_ofs of the .JDT and whose subfield area is sub_len bytes long
// (SubFieldLen, when given, is stored instead).
JamMsgHdrType JamFixedHeader(const JamMsg& m, uint32_t n, int32_t msg_num, int32_t text_ofs, int32_t sub_len);

// Writes the four files of the base at host path `base` (no extension),
// replacing what was there. Aborts the process when a file cannot be
// written: a test cannot go on without its base.
JamWritten WriteJamBase(const std::string& base, const JamLayout& layout);

// The same files written one message at a time, for bases too large to
// describe in memory (the benchmark's million-message area). The layout's
// Msgs are not looked at; Add appends each message in turn, and Finish
// writes the base header (ActiveMsgs counting the live messages added,
// unless the layout gives it) and closes the files. Aborts as WriteJamBase.
class JamBaseWriter {
 public:
  JamBaseWriter(const std::string& base, const JamLayout& layout);
  // The message's HdrLoc, or -1 for an empty record.
  int32_t Add(const JamMsg& m);
  JamWritten Finish();

 private:
  JamLayout layout_;
  JamWritten written_;
  std::ofstream jhr_, jdt_, jdx_;
  int64_t jhr_size_ = 0;
  int64_t jdt_size_ = 0;
  uint32_t count_ = 0;
  uint32_t live_ = 0;
};

}  // namespace quentox::writers
