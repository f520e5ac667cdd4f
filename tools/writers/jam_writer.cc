#include "writers/jam_writer.h"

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

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "jam_writer: cannot write %s\n", path.c_str());
    std::abort();
  }
}

}  // namespace

std::vector<uint8_t> JamSubfieldBytes(const JamMsg& m) {
  if (m.RawSubfields) return *m.RawSubfields;
  std::vector<uint8_t> out;
  for (const JamSub& s : m.Subfields) {
    std::array<uint8_t, JamSubHeadSize> head;
    EncodeJamSubHead({s.Id, 0, static_cast<int32_t>(s.Data.size())}, head);
    Append(out, head);
    out.insert(out.end(), s.Data.begin(), s.Data.end());
  }
  return out;
}

JamMsgHdrType JamFixedHeader(const JamMsg& m, uint32_t n, int32_t msg_num, int32_t text_ofs, int32_t sub_len) {
  JamMsgHdrType h;
  h.Signature = JamSignature;
  h.Rev = 1;
  h.Resvd = static_cast<uint16_t>(0x5A00 | (n & 0xFF));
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

JamWritten WriteJamBase(const std::string& base, const JamLayout& layout) {
  std::vector<uint8_t> jhr(JamHdrSize), jdt, jdx;
  JamWritten w;
  uint32_t live = 0;

  for (size_t k = 0; k < layout.Msgs.size(); ++k) {
    const JamMsg& m = layout.Msgs[k];
    std::array<uint8_t, JamIdxSize> idx;
    if (m.Empty) {
      EncodeJamIdx(JamIdxEmpty, idx);
      Append(jdx, idx);
      w.HdrLoc.push_back(-1);
      continue;
    }
    std::vector<uint8_t> subs = JamSubfieldBytes(m);
    int32_t num = static_cast<int32_t>(static_cast<int64_t>(layout.BaseMsgNum) + static_cast<int64_t>(k));
    JamMsgHdrType h = JamFixedHeader(m, static_cast<uint32_t>(k), num, static_cast<int32_t>(jdt.size()),
                                     static_cast<int32_t>(subs.size()));
    jdt.insert(jdt.end(), m.Text.begin(), m.Text.end());

    int32_t loc = static_cast<int32_t>(jhr.size());
    JamMsgHdrBytes fixed;
    EncodeJamMsgHdr(h, fixed);
    Append(jhr, fixed);
    Append(jhr, subs);
    EncodeJamIdx({m.MsgToCrc, loc}, idx);
    Append(jdx, idx);
    w.HdrLoc.push_back(loc);
    if ((m.Attr1 & Jam_Deleted) == 0) ++live;
  }

  JamHdrType bh;
  bh.Signature = JamSignature;
  bh.Created = layout.Created;
  bh.ModCounter = layout.ModCounter;
  bh.ActiveMsgs = layout.ActiveMsgs ? *layout.ActiveMsgs : live;
  bh.PwdCRC = layout.PwdCRC;
  bh.BaseMsgNum = layout.BaseMsgNum;
  std::copy_n(layout.Extra.begin(), std::min(layout.Extra.size(), bh.Extra.size()), bh.Extra.begin());
  EncodeJamHdr(bh, std::span<uint8_t, JamHdrSize>(jhr.data(), JamHdrSize));

  bool lower = layout.LowerCaseNames;
  w.Jhr = base + (lower ? ".jhr" : ".JHR");
  w.Jdt = base + (lower ? ".jdt" : ".JDT");
  w.Jdx = base + (lower ? ".jdx" : ".JDX");
  w.Jlr = base + (lower ? ".jlr" : ".JLR");
  WriteWhole(w.Jhr, jhr);
  WriteWhole(w.Jdt, jdt);
  WriteWhole(w.Jdx, jdx);
  WriteWhole(w.Jlr, {});
  return w;
}

}  // namespace quentox::writers
