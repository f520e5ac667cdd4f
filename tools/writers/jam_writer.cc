/*
 * Writes a JAM base message by message, keeping in memory only the settings, the running file
 * sizes and counts, and the list of header offsets. The constructor opens the files and reserves
 * the base header's place; each Add extends the text, header and index files; Finish goes back to
 * fill in the base header, closes the files and makes an empty .JLR. WriteJamBase runs that
 * sequence over a whole layout. Finish comes last and once, since it closes the streams Add writes
 * to.
 */
#include "writers/jam_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>

#include "msgbase/jam/jam_records.h"

namespace quentox::writers {

namespace {

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void Open(std::ofstream& out, const std::string& path) {
  out.open(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "jam_writer: cannot write %s\n", path.c_str());
    std::abort();
  }
}

void Put(std::ofstream& out, std::span<const uint8_t> bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Put does not look at the result of its writes. A failed one leaves the stream bad and closing
// flushes the rest, so an error in either shows up here.
void Close(std::ofstream& out, const std::string& path) {
  out.close();
  if (!out) {
    std::fprintf(stderr, "jam_writer: cannot write %s\n", path.c_str());
    std::abort();
  }
}

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out;
  Open(out, path);
  Put(out, bytes);
  Close(out, path);
}

// The layout's settings without its messages, which a writer never keeps.
JamLayout SettingsOf(const JamLayout& layout) {
  JamLayout s;
  s.BaseMsgNum = layout.BaseMsgNum;
  s.ActiveMsgs = layout.ActiveMsgs;
  s.ModCounter = layout.ModCounter;
  s.PwdCRC = layout.PwdCRC;
  s.Created = layout.Created;
  s.Extra = layout.Extra;
  s.LowerCaseNames = layout.LowerCaseNames;
  return s;
}

}  // namespace

std::vector<uint8_t> JamSubfieldBytes(const JamMsg& m) {
  // An area that is given but empty also wins, and the message then has no subfields at all.
  if (m.RawSubfields) return *m.RawSubfields;
  std::vector<uint8_t> out;
  for (const JamSub& s : m.Subfields) {
    std::array<uint8_t, JamSubHeadSize> head;
    // The length counts the data alone, without the head: a name of "Ann" stores 3, and the next
    // head follows its last byte directly.
    EncodeJamSubHead({s.Id, 0, static_cast<int32_t>(s.Data.size())}, head);
    Append(out, head);
    out.insert(out.end(), s.Data.begin(), s.Data.end());
  }
  return out;
}

// Most carried fields put n beneath a mark of their own, so a stray value tells both its field and
// its message: n = 5 gives MsgIdCrc 0xA1000005 and ReplyCrc 0xB2000005. The marks stay clear of n
// while it is below 0x400000, the limit set by Cost. Resvd keeps just the low byte of n, so it
// repeats after 256 messages.
JamMsgHdrType JamFixedHeader(const JamMsg& m, uint32_t n, int32_t msg_num, int32_t text_ofs, int32_t sub_len) {
  JamMsgHdrType h;
  h.Signature = JamSignature;
  h.Rev = 1;
  h.Resvd = static_cast<uint16_t>(0x5A00 | (n & 0xFF));
  // Changes only the stored number; Add still writes the subfield area in full and advances by its
  // true size.
  h.SubFieldLen = m.SubFieldLen ? *m.SubFieldLen : sub_len;
  h.TimesRead = 3 + n;
  h.MsgIdCrc = 0xA1000000u | n;
  h.ReplyCrc = 0xB2000000u | n;
  h.ReplyTo = static_cast<int32_t>(0x01000000u | n);
  h.ReplyFirst = static_cast<int32_t>(0x02000000u | n);
  h.ReplyNext = static_cast<int32_t>(0x03000000u | n);
  h.DateWritten = m.DateWritten;
  h.DateRcvd = m.DateWritten + 60;
  h.DateArrived = m.DateWritten + 30;
  h.MsgNum = msg_num;
  h.Attr1 = m.Attr1;
  h.Attr2 = 0x0C000000u | n;
  h.TextOfs = text_ofs;
  h.TextLen = static_cast<int32_t>(m.Text.size());
  h.PwdCrc = 0xFFFFFFFFu;
  h.Cost = 0x00C00000u | n;
  return h;
}

JamSub JamFrom(const std::string& name) { return {jsSenderName, name}; }
JamSub JamTo(const std::string& name) { return {jsReceiverName, name}; }
JamSub JamSubject(const std::string& subj) { return {jsSubject, subj}; }
JamSub JamMsgId(const std::string& id) { return {jsMsgId, id}; }
JamSub JamSeenBy(const std::string& line) { return {jsSeenBy2D, line}; }
JamSub JamPath(const std::string& line) { return {jsPath2D, line}; }

JamBaseWriter::JamBaseWriter(const std::string& base, const JamLayout& layout) : layout_(SettingsOf(layout)) {
  bool lower = layout.LowerCaseNames;
  written_.Jhr = base + (lower ? ".jhr" : ".JHR");
  written_.Jdt = base + (lower ? ".jdt" : ".JDT");
  written_.Jdx = base + (lower ? ".jdx" : ".JDX");
  written_.Jlr = base + (lower ? ".jlr" : ".JLR");
  Open(jhr_, written_.Jhr);
  Open(jdt_, written_.Jdt);
  Open(jdx_, written_.Jdx);
  // The base header's place; Finish writes it when the counts are known.
  JamHdrBytes blank{};
  Put(jhr_, blank);
  // Header offsets are counted from here, so the first message's header lies right behind the base
  // header.
  jhr_size_ = JamHdrSize;
}

int32_t JamBaseWriter::Add(const JamMsg& m) {
  // Empty records use up a position too. With BaseMsgNum 1 and the second of three messages empty,
  // the others are numbered 1 and 3.
  uint32_t n = count_++;
  std::array<uint8_t, JamIdxSize> idx;
  if (m.Empty) {
    EncodeJamIdx(JamIdxEmpty, idx);
    Put(jdx_, idx);
    written_.HdrLoc.push_back(-1);
    return -1;
  }
  std::vector<uint8_t> subs = JamSubfieldBytes(m);
  int32_t num = static_cast<int32_t>(static_cast<int64_t>(layout_.BaseMsgNum) + static_cast<int64_t>(n));
  // The text offset is the .JDT size before this text is added: texts of 10 and 5 bytes get
  // offsets 0 and 10.
  JamMsgHdrType h = JamFixedHeader(m, n, num, static_cast<int32_t>(jdt_size_), static_cast<int32_t>(subs.size()));
  jdt_.write(m.Text.data(), static_cast<std::streamsize>(m.Text.size()));
  jdt_size_ += static_cast<int64_t>(m.Text.size());

  // Taken before the header is written, as the index record must point at its first byte.
  int32_t loc = static_cast<int32_t>(jhr_size_);
  JamMsgHdrBytes fixed;
  EncodeJamMsgHdr(h, fixed);
  Put(jhr_, fixed);
  Put(jhr_, subs);
  jhr_size_ += static_cast<int64_t>(fixed.size() + subs.size());
  EncodeJamIdx({m.MsgToCrc, loc}, idx);
  Put(jdx_, idx);
  written_.HdrLoc.push_back(loc);
  // A deleted message keeps its header, text and index record and is left out of the live count
  // alone.
  if ((m.Attr1 & Jam_Deleted) == 0) ++live_;
  return loc;
}

JamWritten JamBaseWriter::Finish() {
  JamHdrType bh;
  bh.Signature = JamSignature;
  bh.Created = layout_.Created;
  bh.ModCounter = layout_.ModCounter;
  bh.ActiveMsgs = layout_.ActiveMsgs ? *layout_.ActiveMsgs : live_;
  bh.PwdCRC = layout_.PwdCRC;
  bh.BaseMsgNum = layout_.BaseMsgNum;
  // Extra bytes beyond the reserved area are dropped.
  std::copy_n(layout_.Extra.begin(), std::min(layout_.Extra.size(), bh.Extra.size()), bh.Extra.begin());
  JamHdrBytes bytes;
  EncodeJamHdr(bh, bytes);
  // The blank written by the constructor has the same size, so this overwrites it exactly and
  // leaves the first message's header untouched.
  jhr_.seekp(0);
  Put(jhr_, bytes);
  Close(jhr_, written_.Jhr);
  Close(jdt_, written_.Jdt);
  Close(jdx_, written_.Jdx);
  WriteWhole(written_.Jlr, {});
  return written_;
}

JamWritten WriteJamBase(const std::string& base, const JamLayout& layout) {
  JamBaseWriter w(base, layout);
  for (const JamMsg& m : layout.Msgs) w.Add(m);
  return w.Finish();
}

}  // namespace quentox::writers
