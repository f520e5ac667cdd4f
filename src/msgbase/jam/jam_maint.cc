#include "msgbase/jam/jam_maint.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "msgbase/repair.h"
#include "msgbase/jam/jam_records.h"
#include "util/shfile.h"
#include "util/stream.h"
#include "util/strutil.h"

namespace quentox {

namespace {

constexpr size_t kMaxMsgPath = 124;
constexpr uint8_t kReadShared = fmReadOnly | fmDenyNone;
constexpr uint8_t kWriteShared = fmReadWrite | fmDenyNone;

std::string N(int64_t v) { return std::to_string(v); }

// The three files a scan reads, open, with their lengths.
struct JamFiles {
  host::Host& host;
  const std::array<std::string, 4>& names;
  FileObj jhr, jdt, jdx;
  int64_t jhr_size = 0, jdt_size = 0, jdx_size = 0;
  JamHdrType base{};

  JamFiles(host::Host& h, const std::array<std::string, 4>& n) : host(h), names(n) {}

  // Success, or the result of the open that failed. The header file is
  // opened for writing when the base lock is to be taken on it.
  host::Status Open(bool for_lock) {
    host::Status s = OpenBytes(host, jhr, names[0], for_lock ? kWriteShared : kReadShared);
    if (s.ok()) s = OpenBytes(host, jdt, names[1], kReadShared);
    if (s.ok()) s = OpenBytes(host, jdx, names[2], kReadShared);
    if (s.ok()) s = Measure();
    return s;
  }
  host::Status Measure() {
    IOResult(host);
    jhr_size = FileSizeRecs(jhr);
    jdt_size = FileSizeRecs(jdt);
    jdx_size = FileSizeRecs(jdx);
    return TakeIOStatus(host);
  }
  host::Status ReadBaseHeader() {
    JamHdrBytes bytes;
    host::Status s = ReadExactlyAt(jhr, 0, bytes.data(), bytes.size());
    if (s.ok()) DecodeJamHdr(bytes, base);
    return s;
  }
  int64_t Records() const { return jdx_size / static_cast<int64_t>(JamIdxSize); }
};

// What one index record leads to (JudgeJamEntry), with what the check
// finds wrong with a live message.
struct Entry {
  JamEntryKind kind = JamEntryKind::kEmpty;
  JamIdxType idx;
  JamMsgHdrType hdr;  // the fields Read names; the whole header is in raw
  JamMsgHdrBytes raw{};
  std::string why;  // kNoHeader: what is wrong
  bool number_differs = false;  // the header stores another number than the position's
  bool text_outside = false;    // a text that is not empty lies (partly) outside the text file
  bool subs_outside = false;    // the subfields run past the end of the header file
};

// Whether a header's data lies inside its files; an empty text lies
// nowhere, so it is never outside.
bool TextOutside(const JamMsgHdrType& h, int64_t jdt_size) {
  const int64_t ofs = h.TextOfs, len = h.TextLen;
  return len != 0 && (ofs < 0 || len < 0 || ofs + len > jdt_size);
}
bool SubfieldsOutside(const JamMsgHdrType& h, int64_t loc, int64_t jhr_size) {
  return h.SubFieldLen < 0 || loc + static_cast<int64_t>(JamMsgHdrSize) + h.SubFieldLen > jhr_size;
}

class Scanner {
 public:
  explicit Scanner(JamFiles& f) : f_(f), idx_(f.jdx), hdr_(f.jhr) {}

  // Reads and judges index record k; false when a read failed (status()).
  bool Read(int64_t k, Entry* e) {
    // Only what every entry sets is reset: a check judges a million of them.
    e->kind = JamEntryKind::kEmpty;
    e->why.clear();
    e->number_differs = e->text_outside = e->subs_outside = false;
    const uint8_t* p = idx_.At(k * static_cast<int64_t>(JamIdxSize), JamIdxSize);
    if (p == nullptr) return Failed(idx_.status());
    DecodeJamIdx(std::span<const uint8_t, JamIdxSize>(p, JamIdxSize), e->idx);
    const int64_t loc = e->idx.HdrLoc;
    const bool inside = !IsEmptyIdx(e->idx) && loc >= static_cast<int64_t>(JamHdrSize) &&
                        loc + static_cast<int64_t>(JamMsgHdrSize) <= f_.jhr_size;
    if (inside) {
      const uint8_t* h = hdr_.At(loc, JamMsgHdrSize);
      if (h == nullptr) return Failed(hdr_.status());
      std::memcpy(e->raw.data(), h, JamMsgHdrSize);
      // The fields a scan judges and a pack moves by; the others stay in raw.
      std::copy_n(h + jammsghdr::Signature, 4, e->hdr.Signature.begin());
      e->hdr.SubFieldLen = static_cast<int32_t>(Load32(h + jammsghdr::SubFieldLen));
      e->hdr.MsgNum = static_cast<int32_t>(Load32(h + jammsghdr::MsgNum));
      e->hdr.Attr1 = Load32(h + jammsghdr::Attr1);
      e->hdr.TextOfs = static_cast<int32_t>(Load32(h + jammsghdr::TextOfs));
      e->hdr.TextLen = static_cast<int32_t>(Load32(h + jammsghdr::TextLen));
    }
    e->kind = JudgeJamEntry(e->idx, inside ? &e->hdr : nullptr);
    switch (e->kind) {
      case JamEntryKind::kEmpty:
      case JamEntryKind::kDeleted:
        break;
      case JamEntryKind::kNoHeader:
        if (loc < static_cast<int64_t>(JamHdrSize)) {
          e->why = "its HdrLoc " + N(loc) + " lies inside the base header";
        } else if (!inside) {
          e->why = "its HdrLoc " + N(loc) + " lies past the end of " + f_.names[0] + " (" + N(f_.jhr_size) + " bytes)";
        } else {
          e->why = "no message header at " + N(loc) + " (no JAM signature)";
        }
        break;
      case JamEntryKind::kLive:
        e->number_differs = e->hdr.MsgNum != int64_t{f_.base.BaseMsgNum} + k;
        e->text_outside = TextOutside(e->hdr, f_.jdt_size);
        e->subs_outside = SubfieldsOutside(e->hdr, loc, f_.jhr_size);
        break;
    }
    return true;
  }

  const host::Status& status() const { return status_; }

 private:
  bool Failed(const host::Status& s) {
    status_ = s.ok() ? host::Status(kErrShortRead) : s;
    return false;
  }

  JamFiles& f_;
  WindowReader idx_, hdr_;
  host::Status status_;
};

// What one pass over the index found, and what a pack would make of it.
struct Totals {
  uint32_t live = 0;
  int64_t first_live = -1;  // index position of the first live message
  int64_t hdr_bytes = 0;    // the live messages' headers with their subfields
  int64_t txt_bytes = 0;    // and their texts
  uint32_t moved = 0;       // live messages whose header or text would lie elsewhere
};

// Walks the whole index, adding what is wrong to `r` and counting into `t`.
// Success, or the result of a read that failed.
host::Status Scan(JamFiles& f, CheckReport& r, Totals& t) {
  Scanner sc(f);
  Entry e;
  for (int64_t k = 0; k < f.Records(); ++k) {
    if (!sc.Read(k, &e)) return sc.status();
    const int64_t number = int64_t{f.base.BaseMsgNum} + k;
    // Made only for a finding told in words.
    auto which = [&] { return "message " + N(number); };
    switch (e.kind) {
      case JamEntryKind::kEmpty:
        break;
      case JamEntryKind::kNoHeader:
        r.Add(FindingKind::kEntry, 0,
              r.Tells(FindingKind::kEntry) ? which() + " (index record " + N(k) + "): " + e.why : std::string());
        break;
      case JamEntryKind::kDeleted:
        r.Add(FindingKind::kHalfDeleted, 0,
              r.Tells(FindingKind::kHalfDeleted)
                  ? which() + ": its header is marked deleted, but its index record is live (a deletion cut short)"
                  : std::string());
        break;
      case JamEntryKind::kLive: {
        if (t.first_live < 0) t.first_live = k;
        if (number < 1) {
          r.Add(FindingKind::kOrder, 0,
                r.Tells(FindingKind::kOrder)
                    ? which() + ": numbered below 1, where the purge's walk begins, so that the walk does not reach it"
                    : std::string());
        }
        if (e.number_differs) {
          r.Add(FindingKind::kNumber, 0,
                r.Tells(FindingKind::kNumber)
                    ? which() + ": its header at " + N(e.idx.HdrLoc) + " stores the number " + N(e.hdr.MsgNum)
                    : std::string());
        }
        if (e.text_outside) {
          r.Add(FindingKind::kText, 0,
                r.Tells(FindingKind::kText)
                    ? which() + ": its text (" + N(e.hdr.TextLen) + " bytes at " + N(e.hdr.TextOfs) + ") lies outside " +
                          f.names[1] + " (" + N(f.jdt_size) + " bytes)"
                    : std::string());
        }
        if (e.subs_outside) {
          r.Add(FindingKind::kText, 0,
                r.Tells(FindingKind::kText) ? which() + ": the header at " + N(e.idx.HdrLoc) + " gives " +
                                                  N(e.hdr.SubFieldLen) + " bytes of subfields, past the end of " +
                                                  f.names[0]
                                            : std::string());
        }
        const int64_t new_loc = static_cast<int64_t>(JamHdrSize) + t.hdr_bytes;
        const int64_t text_len = e.hdr.TextLen > 0 ? e.hdr.TextLen : 0;
        if (new_loc != e.idx.HdrLoc || t.txt_bytes != e.hdr.TextOfs) ++t.moved;
        ++t.live;
        t.hdr_bytes += static_cast<int64_t>(JamMsgHdrSize) + std::max<int64_t>(e.hdr.SubFieldLen, 0);
        t.txt_bytes += text_len;
        break;
      }
    }
  }
  r.messages[0] = t.live;
  return host::Status();
}

// Opens the base's files and reads its base header, reporting what makes
// the files unfit to be scanned at all. False when they are.
bool OpenForScan(JamFiles& f, CheckReport& r, bool for_lock) {
  for (size_t i : {size_t{1}, size_t{2}}) {
    if (!FileExist(f.host, f.names[i])) r.Add(FindingKind::kFiles, 0, f.names[i] + " is missing");
  }
  if (r.Count(0, FindingKind::kFiles) > 0) return false;
  if (host::Status s = f.Open(for_lock); !s.ok()) {
    r.Unreadable(FailureWords(s, "cannot open " + f.names[0]));
    return false;
  }
  if (f.jhr_size < static_cast<int64_t>(JamHdrSize)) {
    r.Add(FindingKind::kFiles, 0, f.names[0] + " is " + N(f.jhr_size) + " bytes, shorter than its base header");
    return false;
  }
  return true;
}

// The findings of the base header and the index file's length, once the
// base header is read.
void JudgeBaseHeader(JamFiles& f, CheckReport& r) {
  if (f.base.Signature != JamSignature)
    r.Add(FindingKind::kFiles, 0, f.names[0] + " does not begin with a JAM base header (no signature)");
  if (int64_t rest = f.jdx_size % static_cast<int64_t>(JamIdxSize))
    r.Add(FindingKind::kFiles, 0, f.names[2] + " ends in a partial index record of " + N(rest) + " bytes");
}

void JudgeCounter(const JamFiles& f, const Totals& t, CheckReport& r) {
  if (f.base.ActiveMsgs == t.live) return;
  r.wrong_counters.push_back(CounterValue{"ActiveMsgs", 0, f.base.ActiveMsgs, t.live});
  r.Add(FindingKind::kCounter, 0,
        "ActiveMsgs is " + N(f.base.ActiveMsgs) + ", but " + N(t.live) + " messages are live");
}

// The format's CRC of a receiver name, as its index records keep it: the
// CRC-32 of the name in small letters, started at all ones and not inverted
// at the end.
uint32_t NameCrc(std::string_view name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// The receiver name among the subfields of the header at `loc` (the first
// 8192 bytes of them are looked at, as a reader does); empty when there is
// none.
std::string ReceiverName(FileObj& jhr, int64_t loc, const JamMsgHdrType& h, int64_t jhr_size) {
  const int64_t at = loc + static_cast<int64_t>(JamMsgHdrSize);
  const int64_t len = std::min<int64_t>({std::max<int64_t>(h.SubFieldLen, 0), 8192, std::max<int64_t>(jhr_size - at, 0)});
  std::vector<uint8_t> subs(static_cast<size_t>(len));
  if (len == 0 || ReadExactlyAt(jhr, at, subs.data(), subs.size()).code() != 0) return {};
  for (int64_t off = 0; len - off >= static_cast<int64_t>(JamSubHeadSize);) {
    const uint8_t* head = subs.data() + off;
    const int64_t data = static_cast<int32_t>(Load32(head + jamsub::DatLen));
    if (data < 0 || data > len - off - static_cast<int64_t>(JamSubHeadSize)) break;
    if (Load16(head + jamsub::LoID) == jsReceiverName)
      return std::string(reinterpret_cast<const char*>(head + JamSubHeadSize), static_cast<size_t>(data));
    off += static_cast<int64_t>(JamSubHeadSize) + data;
  }
  return {};
}

// The length of the subfields behind the fixed header at `loc` whose
// SubFieldLen cannot be right: the run of whole subfields there, up to the
// end of the file or to the next header (a subfield head that is the JAM
// signature). 0, with the result of a read that failed in *failed.
int64_t WholeSubfields(FileObj& jhr, int64_t loc, int64_t jhr_size, host::Status* failed) {
  const int64_t from = loc + static_cast<int64_t>(JamMsgHdrSize);
  int64_t len = 0;
  *failed = host::Status();
  while (from + len + static_cast<int64_t>(JamSubHeadSize) <= jhr_size) {
    std::array<uint8_t, JamSubHeadSize> head;
    if (*failed = ReadExactlyAt(jhr, from + len, head.data(), head.size()); !failed->ok()) return 0;
    if (std::equal(JamSignature.begin(), JamSignature.end(), head.begin())) break;
    const int64_t data = static_cast<int32_t>(Load32(head.data() + jamsub::DatLen));
    if (data < 0 || data > jhr_size - from - len - static_cast<int64_t>(JamSubHeadSize)) break;
    len += static_cast<int64_t>(JamSubHeadSize) + data;
  }
  return len;
}

// The header file walked header by header behind the base header, as a
// writer lays them out: each fixed header followed by its subfields. Past
// bytes that are no header (a write cut short, garbage) the walk looks for
// the next signature.
class HeaderWalk {
 public:
  HeaderWalk(FileObj& jhr, int64_t size) : r_(jhr), size_(size), pos_(static_cast<int64_t>(JamHdrSize)) {}

  // The next header that loads; false at the end, or when a read failed
  // (status()).
  bool Next(int64_t* loc, JamMsgHdrType* h) {
    constexpr int64_t kFixed = static_cast<int64_t>(JamMsgHdrSize);
    while (pos_ + kFixed <= size_) {
      const uint8_t* p = r_.At(pos_, JamMsgHdrSize);
      if (p == nullptr) return false;
      if (std::equal(JamSignature.begin(), JamSignature.end(), p)) {
        DecodeJamMsgHdr(std::span<const uint8_t, JamMsgHdrSize>(p, JamMsgHdrSize), *h);
        *loc = pos_;
        const bool whole = !SubfieldsOutside(*h, pos_, size_);
        pos_ += kFixed + (whole ? h->SubFieldLen : 0);
        return true;
      }
      // Looks for the next signature within one window's worth of bytes.
      const int64_t span = std::min<int64_t>(size_ - pos_, static_cast<int64_t>(WindowReader::kWindowSize) / 2);
      const uint8_t* w = r_.At(pos_, static_cast<size_t>(span));
      if (w == nullptr) return false;
      const uint8_t* end = w + span;
      const uint8_t* hit = std::search(w + 1, end, JamSignature.begin(), JamSignature.end());
      pos_ += hit == end ? std::max<int64_t>(span - 3, 1) : hit - w;
    }
    return false;
  }
  const host::Status& status() const { return r_.status(); }

 private:
  WindowReader r_;
  int64_t size_, pos_;
};

// The header places the live records of an index name, a bounded batch at
// a time in the order of the header file, so that telling whether a header
// is named costs no memory in proportion to the base.
class NamedPlaces {
 public:
  static constexpr size_t kBatch = 32768;

  // Whether a live record of the `records` of `idx` names the header at
  // `loc`; `loc` rises from call to call. False with *failed set when a
  // read failed.
  bool Named(FileObj& idx, int64_t records, int64_t loc, bool* named, host::Status* failed) {
    if (loc >= until_) {
      if (*failed = Load(idx, records, loc); !failed->ok()) return false;
    }
    *named = std::binary_search(places_.begin(), places_.end(), static_cast<int32_t>(loc));
    return true;
  }

 private:
  // The kBatch smallest places from `from` on.
  host::Status Load(FileObj& idx, int64_t records, int64_t from) {
    places_.clear();
    WindowReader r(idx);
    for (int64_t k = 0; k < records; ++k) {
      const uint8_t* p = r.At(k * static_cast<int64_t>(JamIdxSize), JamIdxSize);
      if (p == nullptr) return r.status().ok() ? host::Status(kErrShortRead) : r.status();
      JamIdxType rec;
      DecodeJamIdx(std::span<const uint8_t, JamIdxSize>(p, JamIdxSize), rec);
      if (IsEmptyIdx(rec) || rec.HdrLoc < from) continue;
      if (places_.size() == kBatch && rec.HdrLoc >= places_.front()) continue;
      places_.push_back(rec.HdrLoc);
      std::push_heap(places_.begin(), places_.end());
      if (places_.size() > kBatch) {
        std::pop_heap(places_.begin(), places_.end());
        places_.pop_back();
      }
    }
    const bool full = places_.size() == kBatch;
    std::sort_heap(places_.begin(), places_.end());
    until_ = std::numeric_limits<int64_t>::max();
    if (full) {
      // Every place below the largest kept is in the batch; the largest may
      // have twins left out, so the next batch starts at it (unless the
      // batch holds nothing else).
      const int32_t top = places_.back();
      while (!places_.empty() && places_.back() == top) places_.pop_back();
      until_ = top;
      if (places_.empty()) {
        places_.push_back(top);
        until_ = int64_t{top} + 1;
      }
    }
    return host::Status();
  }

  std::vector<int32_t> places_;  // a max-heap while loading, then sorted
  int64_t until_ = -1;
};

// A header that no live index record names and that may get one: the slot
// of its stored number is empty or lies past the end of the index (but not
// further than the header file has room for headers).
struct Orphan {
  int64_t loc = 0;
  JamMsgHdrType hdr;
  int64_t slot = -1;  // its number's index position, -1 when it has none
};

// Walks the header file for live headers no record of `idx` names, telling
// each to `found` with the index position its stored number gives (-1
// when it lies below the index's first number or too far past its end).
template <class Found>
host::Status FindOrphans(FileObj& jhr, int64_t jhr_size, FileObj& idx, int64_t records, int32_t base_num, Found found) {
  HeaderWalk walk(jhr, jhr_size);
  NamedPlaces named;
  Orphan o;
  const int64_t room = records + jhr_size / static_cast<int64_t>(JamMsgHdrSize);
  while (walk.Next(&o.loc, &o.hdr)) {
    if ((o.hdr.Attr1 & Jam_Deleted) != 0) continue;
    bool is_named = false;
    host::Status s;
    if (!named.Named(idx, records, o.loc, &is_named, &s)) return s;
    if (is_named) continue;
    const int64_t slot = int64_t{o.hdr.MsgNum} - base_num;
    o.slot = slot >= 0 && slot < room ? slot : -1;
    if (s = found(o); !s.ok()) return s;
  }
  return walk.status();
}

// Reads index record k of a file of `records` records: the empty record
// beyond them.
host::Status RecordAt(FileObj& idx, int64_t records, int64_t k, JamIdxType* rec) {
  *rec = JamIdxEmpty;
  if (k >= records) return host::Status();
  std::array<uint8_t, JamIdxSize> raw;
  host::Status s = ReadExactlyAt(idx, k * static_cast<int64_t>(JamIdxSize), raw.data(), raw.size());
  if (s.ok()) DecodeJamIdx(raw, *rec);
  return s;
}

// The JAM format's part in a pack and a repair (msgbase/maint.h).
class JamFormat final : public BaseFormat {
 public:
  JamFormat(host::Host& host, const std::array<std::string, 4>& names, PackFiles files)
      : host_(host), names_(names), files_(std::move(files)), f_(host, names_) {}

  PackFiles Files() const override { return files_; }
  std::vector<std::string> Names() const override { return {names_.begin(), names_.end()}; }
  bool Open(CheckReport& r) override { return OpenForScan(f_, r, true); }
  FileObj& LockFile() override { return f_.jhr; }

  bool Plan(PackReport& pack) override {
    CheckReport r;
    t_ = Totals();
    host::Status s = f_.Measure();
    if (s.ok()) s = f_.ReadBaseHeader();
    if (s.ok()) {
      JudgeBaseHeader(f_, r);
      s = Scan(f_, r, t_);
    }
    if (!s.ok()) return PlanRefused(pack, "cannot be read", FailureWords(s, "cannot read the base"));
    if (!r.Sound()) {
      auto [brief, why] = Unfit(r);
      return PlanRefused(pack, brief, why);
    }
    // Every index record stays, so that BaseMsgNum and every number stay.
    pack.bytes_before = f_.jhr_size + f_.jdt_size + f_.jdx_size;
    hdr_after_ = static_cast<int64_t>(JamHdrSize) + t_.hdr_bytes;
    idx_after_ = f_.Records() * static_cast<int64_t>(JamIdxSize);
    pack.bytes_after = hdr_after_ + t_.txt_bytes + idx_after_;
    pack.kept = t_.live;
    pack.moved = t_.moved;
    if (pack.EndIfNothingToReclaim()) return false;
    if (hdr_after_ > std::numeric_limits<int32_t>::max() || t_.txt_bytes > std::numeric_limits<int32_t>::max())
      return PlanRefused(pack, "too big", "the packed files would pass the 2 GiB that JAM offsets reach");
    return true;
  }

  // Header, index and text file, in the order of Files().
  std::optional<CopyFault> Copy(std::span<SequentialWriter> out) override {
    SequentialWriter &hdr_out = out[0], &idx_out = out[1], &txt_out = out[2];
    JamHdrType base = f_.base;
    base.ActiveMsgs = t_.live;
    ++base.ModCounter;
    JamHdrBytes base_bytes;
    EncodeJamHdr(base, base_bytes);
    hdr_out.Write(base_bytes);
    Scanner sc(f_);
    Entry e;
    uint32_t copied = 0;
    for (int64_t k = 0; k < f_.Records(); ++k) {
      if (!sc.Read(k, &e)) return CopyFault{"cannot read the base", sc.status()};
      JamIdxType idx = JamIdxEmpty;
      if (e.kind == JamEntryKind::kLive) {
        idx.MsgToCrc = e.idx.MsgToCrc;
        idx.HdrLoc = static_cast<int32_t>(hdr_out.position());
        Store32(e.raw.data() + jammsghdr::TextOfs, static_cast<uint32_t>(txt_out.position()));
        hdr_out.Write(e.raw);
        hdr_out.CopyFrom(f_.jhr, int64_t{e.idx.HdrLoc} + static_cast<int64_t>(JamMsgHdrSize), e.hdr.SubFieldLen);
        txt_out.CopyFrom(f_.jdt, e.hdr.TextOfs, e.hdr.TextLen);
        ++copied;
      } else if (e.kind == JamEntryKind::kNoHeader) {
        return CopyFault{};
      }
      std::array<uint8_t, JamIdxSize> raw;
      EncodeJamIdx(idx, raw);
      idx_out.Write(raw);
      for (SequentialWriter* w : {&hdr_out, &txt_out, &idx_out})
        if (!w->status().ok()) return CopyFault{"cannot write the new files", w->status()};
    }
    // The plan and the copy agree to the byte: the base was locked, so a
    // difference is a change nobody may have made.
    if (copied != t_.live || hdr_out.position() != hdr_after_ || txt_out.position() != t_.txt_bytes ||
        idx_out.position() != idx_after_)
      return CopyFault{};
    return std::nullopt;
  }

  bool Count(CheckReport& r, std::vector<CounterValue>* wrong, host::Status* failed) override {
    Totals t;
    *failed = f_.Measure();
    if (failed->ok()) *failed = f_.ReadBaseHeader();
    if (failed->ok()) *failed = Scan(f_, r, t);
    if (!failed->ok()) return false;
    if (f_.base.ActiveMsgs != t.live) wrong->push_back(CounterValue{"ActiveMsgs", 0, f_.base.ActiveMsgs, t.live});
    return true;
  }

  host::Status WriteCounters(const std::vector<CounterValue>& wrong, std::string* file) override {
    *file = names_[0];
    uint8_t bytes[4];
    Store32(bytes, wrong.front().truth);
    return WriteBytesAt(f_.jhr, jamhdr::ActiveMsgs, bytes, sizeof bytes);
  }

 private:

  host::Host& host_;
  std::array<std::string, 4> names_;
  PackFiles files_;
  JamFiles f_;
  Totals t_;
  int64_t hdr_after_ = 0, idx_after_ = 0;
};

}  // namespace

JamMaintenance::JamMaintenance(host::Host& host, const std::string& path)
    : host_(host), path_(path.substr(0, kMaxMsgPath)) {}

std::string JamMaintenance::Describe() const { return "the JAM base " + path_; }

std::array<std::string, 4> JamMaintenance::Names() const {
  size_t cut = LastSeparator(path_);
  std::string stem = path_.substr(cut);
  const std::string names[] = {stem + ".JHR", stem + ".JDT", stem + ".JDX", stem + ".JLR"};
  const std::string_view views[] = {names[0], names[1], names[2], names[3]};
  std::vector<std::string> chosen = BaseFileNames(host_, std::string_view(path_).substr(0, cut), views, 3);
  return {chosen[0], chosen[1], chosen[2], chosen[3]};
}

std::string JamMaintenance::Key() {
  std::string host_path;
  if (host_.MapPath(Names()[0], &host_path) != 0) return Describe();
  return host_path;
}

// As the message base object judges it: the header file is there and some
// file of the base holds a byte.
bool JamMaintenance::Exists() {
  std::array<std::string, 4> names = Names();
  if (!FileExist(host_, names[0])) return false;
  for (const std::string& name : names)
    if (SizeFile(host_, name) > 0) return true;
  return false;
}

bool JamMaintenance::Blocked(host::Status* why) {
  std::array<std::string, 4> names = Names();
  return NameTaken(host_, names, why);
}

// The header file first: it carries the base lock.
PackFiles JamMaintenance::FilesOfPack(const std::array<std::string, 4>& names) const {
  PackFiles p;
  size_t cut = LastSeparator(names[0]);
  p.dir = names[0].substr(0, cut);
  std::string jhr = names[0].substr(cut);
  p.record = jhr.substr(0, jhr.size() - 3) + (PackFiles::SmallExtension(jhr) ? "jpk" : "JPK");
  p.lock_start = 0;
  for (size_t i : {size_t{0}, size_t{2}, size_t{1}}) p.files.push_back(names[i].substr(LastSeparator(names[i])));
  return p;
}

// The names as the area spells them: the listing is asked in any case.
bool JamMaintenance::MayNeedRecovery() const {
  return PackMayBeCutShort(host_, FilesOfPack({path_ + ".JHR", path_ + ".JDT", path_ + ".JDX", path_ + ".JLR"}));
}

PackRecovery JamMaintenance::Recover() { return RecoverPack(host_, FilesOfPack(Names())); }

CheckReport JamMaintenance::Check() {
  CheckReport r;
  std::array<std::string, 4> names = Names();
  if (!Exists()) {
    r.state = CheckReport::State::kNoBase;
    return r;
  }
  JamFiles f(host_, names);
  if (!OpenForScan(f, r, false)) return r;
  if (host::Status s = f.ReadBaseHeader(); !s.ok()) return r.Unreadable(FailureWords(s, "cannot read " + names[0]));
  JudgeBaseHeader(f, r);
  Totals t;
  if (host::Status s = Scan(f, r, t); !s.ok()) return r.Unreadable(FailureWords(s, "cannot read the base"));
  r.counted = true;
  JudgeCounter(f, t, r);
  return r;
}

FixReport JamMaintenance::FixCounters() {
  std::array<std::string, 4> names = Names();
  if (!Exists()) {
    FixReport fix;
    fix.outcome = FixReport::Outcome::kNoBase;
    return fix;
  }
  JamFormat format(host_, names, FilesOfPack(names));
  return RunRepair(format);
}

PackReport JamMaintenance::Pack() {
  std::array<std::string, 4> names = Names();
  if (!Exists()) {
    PackReport pack;
    pack.outcome = PackReport::Outcome::kNoBase;
    return pack;
  }
  JamFormat format(host_, names, FilesOfPack(names));
  return RunPack(host_, format);
}

}  // namespace quentox

namespace quentox {

namespace {

// The files whose bytes a repair replaces, of the pack's three (header,
// index, text file): the text file's stay as they are.
PackFiles Replaced(const PackFiles& pack) {
  PackFiles p = pack;
  p.files.resize(2);
  return p;
}

// Opens what a repair reads: the header file for writing (the lock is on
// it), the index and the text file where they are.
host::Status OpenForRepair(JamFiles& f, bool* jdx_there, bool* jdt_there) {
  *jdx_there = FileExist(f.host, f.names[2]);
  *jdt_there = FileExist(f.host, f.names[1]);
  host::Status s = OpenBytes(f.host, f.jhr, f.names[0], kWriteShared);
  if (s.ok() && *jdt_there) s = OpenBytes(f.host, f.jdt, f.names[1], kReadShared);
  if (s.ok() && *jdx_there) s = OpenBytes(f.host, f.jdx, f.names[2], kReadShared);
  return s;
}

host::Status MeasureForRepair(JamFiles& f) {
  IOResult(f.host);
  f.jhr_size = FileSizeRecs(f.jhr);
  f.jdt_size = f.jdt.IsOpen ? FileSizeRecs(f.jdt) : 0;
  f.jdx_size = f.jdx.IsOpen ? FileSizeRecs(f.jdx) : 0;
  return TakeIOStatus(f.host);
}

// The base header a repair writes: the one there with its signature, or a
// new one where the header file is too short to hold one.
JamHdrType RepairedBaseHeader(const JamFiles& f) {
  JamHdrType b = f.base;
  if (f.jhr_size < static_cast<int64_t>(JamHdrSize)) {
    b = JamHdrType();
    b.PwdCRC = 0xFFFFFFFFu;
    b.BaseMsgNum = 1;
  }
  b.Signature = JamSignature;
  return b;
}

}  // namespace

RepairReport JamMaintenance::Repair() {
  RepairReport rep;
  std::array<std::string, 4> names = Names();
  CheckReport found;
  if (!BeginRepair(*this, rep, found)) return rep;
  // What the check finds, and whether a header waits for an index record:
  // with neither, there is nothing to do, and nothing is asked of the other
  // programs.
  bool damaged = found.state == CheckReport::State::kChecked && (found.AnyFound(0) || found.Total(FindingKind::kFiles));
  JamFiles f(host_, names);
  bool jdx_there = false, jdt_there = false;
  if (host::Status s = OpenForRepair(f, &jdx_there, &jdt_there); !s.ok())
    return PassedOver(rep, "cannot be read", FailureWords(s, "cannot open the base"));
  if (host::Status s = MeasureForRepair(f); !s.ok())
    return PassedOver(rep, "cannot be read", FailureWords(s, "cannot read the base"));
  if (f.jhr_size >= static_cast<int64_t>(JamHdrSize)) {
    if (host::Status s = f.ReadBaseHeader(); !s.ok())
      return PassedOver(rep, "cannot be read", FailureWords(s, "cannot read " + names[0]));
  }
  if (!damaged) {
    uint32_t waiting = 0;
    host::Status s = FindOrphans(f.jhr, f.jhr_size, f.jdx, f.Records(), f.base.BaseMsgNum, [&](const Orphan& o) {
      if (o.slot < 0) return host::Status();
      JamIdxType rec;
      host::Status read = RecordAt(f.jdx, f.Records(), o.slot, &rec);
      if (read.ok() && IsEmptyIdx(rec)) ++waiting;
      return read;
    });
    if (!s.ok()) return PassedOver(rep, "cannot be read", FailureWords(s, "cannot read the base"));
    if (waiting == 0) {
      rep.messages = found.messages[0];
      return rep;
    }
  }

  // The pack's files, put in place as a pack puts them: the text file as
  // it is (or made empty where it is missing).
  const PackFiles files = FilesOfPack(names);
  const std::vector<std::string> all(names.begin(), names.end());
  if (auto busy = WhyBusy(host_, all)) return PassedOver(rep, busy->first, busy->second);
  RegionLock lock(f.jhr, files.lock_start, 1);
  if (!lock.held()) return PassedOver(rep, "locked", "it stayed locked by another program");
  if (auto busy = WhyBusy(host_, all)) return PassedOver(rep, busy->first, busy->second);
  // Everything again under the lock: the files as they are now.
  if (host::Status s = MeasureForRepair(f); !s.ok()) return RepairFailed(rep, "cannot read the base", s);
  if (f.jhr_size >= static_cast<int64_t>(JamHdrSize)) {
    if (host::Status s = f.ReadBaseHeader(); !s.ok()) return RepairFailed(rep, "cannot read " + names[0], s);
  } else {
    rep.Change(names[0] + " is " + N(f.jhr_size) + " bytes, shorter than its base header: a new base header is written");
  }
  if (f.jhr_size >= static_cast<int64_t>(JamHdrSize) && f.base.Signature != JamSignature)
    rep.Change(names[0] + ": the signature of its base header is written");
  if (!jdx_there) rep.Change(names[2] + " is missing: it is made");
  if (!jdt_there) rep.Change(names[1] + " is missing: it is made empty");
  if (int64_t rest = f.jdx_size % static_cast<int64_t>(JamIdxSize))
    rep.Change(names[2] + ": the partial index record of " + N(rest) + " bytes at its end is cut");
  auto fail = [&](const std::string& what, const host::Status& failed) { return RepairFailed(rep, what, failed); };
  const JamHdrType base_before = f.base;
  JamHdrType base = RepairedBaseHeader(f);
  if (base.BaseMsgNum < 1) {
    // Numbers begin at 1, and the purge's walk never reaches those below:
    // the base header is damaged. The number of index record 0 that most
    // live headers' stored numbers give is taken, where it is 1 or above.
    int64_t candidate = 1, votes = 0;
    for (int pass = 0; pass < 2; ++pass) {
      Scanner sc(f);
      Entry e;
      int64_t agree = 0, live = 0;
      for (int64_t k = 0; k < f.Records(); ++k) {
        if (!sc.Read(k, &e)) return fail("cannot read the base", sc.status());
        if (e.kind != JamEntryKind::kLive) continue;
        const int64_t first = int64_t{e.hdr.MsgNum} - k;
        ++live;
        if (pass == 0) {
          if (votes == 0) candidate = first;
          votes += first == candidate ? 1 : -1;
        } else {
          agree += first == candidate;
        }
      }
      if (pass == 1 && (agree * 2 <= live || candidate < 1 || candidate > std::numeric_limits<int32_t>::max()))
        candidate = 1;
    }
    base.BaseMsgNum = static_cast<int32_t>(candidate);
    if (f.jhr_size >= static_cast<int64_t>(JamHdrSize))
      rep.Change("BaseMsgNum set to " + N(candidate) + " (was " + N(base_before.BaseMsgNum) +
                 "): numbers begin at 1, and the purge's walk did not reach the messages below it");
  }
  f.base.BaseMsgNum = base.BaseMsgNum;
  const int64_t records = f.Records();

  NewFiles made(host_, files);
  if (host::Status s = made.Create(); !s.ok()) return fail("cannot create the new files", s);
  FileObj& new_jhr = made[0];
  FileObj& new_jdx = made[1];

  // 1. The index: records that name no live message are emptied.
  {
    SequentialWriter out(new_jdx);
    Scanner sc(f);
    Entry e;
    for (int64_t k = 0; k < records; ++k) {
      if (!sc.Read(k, &e)) return fail("cannot read the base", sc.status());
      const std::string which = "message " + N(int64_t{f.base.BaseMsgNum} + k) + " (index record " + N(k) + ")";
      JamIdxType rec = e.idx;
      if (e.kind == JamEntryKind::kNoHeader) {
        if (rep.Tells()) {
          rep.Change(which + ": " + e.why + "; the record is emptied");
        } else {
          rep.Change({});
        }
        rec = JamIdxEmpty;
      } else if (e.kind == JamEntryKind::kDeleted) {
        rep.Change(rep.Tells() ? which + ": its header is marked deleted; the deletion is finished" : std::string());
        rec = JamIdxEmpty;
      }
      std::array<uint8_t, JamIdxSize> raw;
      EncodeJamIdx(rec, raw);
      if (!out.Write(raw)) break;
    }
    if (!out.Flush()) return fail("cannot write the new files", out.status());
  }

  // 2. Headers no record names: an index record under their stored number
  // where that one is free; else they stay as they are, told.
  int64_t new_records = records;
  host::Status s = FindOrphans(f.jhr, f.jhr_size, new_jdx, records, f.base.BaseMsgNum, [&](const Orphan& o) {
    const std::string which = "the header at " + N(o.loc) + " (number " + N(o.hdr.MsgNum) + "), which no index record names";
    if (o.slot < 0) {
      rep.Change(rep.Tells() ? which + ", has a number the index cannot hold: it stays as it is" : std::string());
      return host::Status();
    }
    JamIdxType rec, was;
    if (host::Status read = RecordAt(new_jdx, new_records, o.slot, &rec); !read.ok()) return read;
    if (!IsEmptyIdx(rec)) {
      if (host::Status read = RecordAt(f.jdx, records, o.slot, &was); !read.ok()) return read;
      if (o.slot < records && was.HdrLoc == rec.HdrLoc) {
        rep.Change(rep.Tells() ? which + ", is an older copy of message " + N(o.hdr.MsgNum) + ": it stays as it is"
                               : std::string());
        return host::Status();
      }
      // Two headers of one number that no record named: a writer appends
      // the new copy of a header it rewrites, so the later one is the
      // message and the earlier stays as it is.
      rep.Change(rep.Tells() ? "the header at " + N(rec.HdrLoc) + " is an older copy of message " +
                                   N(o.hdr.MsgNum) + " than the one at " + N(o.loc) + ": it stays as it is"
                             : std::string());
    }
    // Records between the end of the index and the new one are empty.
    std::array<uint8_t, JamIdxSize> raw;
    EncodeJamIdx(JamIdxEmpty, raw);
    if (o.slot > new_records) {
      SequentialWriter gap(new_jdx, new_records * static_cast<int64_t>(JamIdxSize));
      for (int64_t k = new_records; k < o.slot; ++k) gap.Write(raw);
      if (!gap.Flush()) return gap.status();
    }
    // All ones (the CRC of no name) would mark the record empty.
    uint32_t crc = NameCrc(ReceiverName(f.jhr, o.loc, o.hdr, f.jhr_size));
    if (crc == JamIdxEmpty.MsgToCrc) crc = 0;
    EncodeJamIdx(JamIdxType{crc, static_cast<int32_t>(o.loc)}, raw);
    if (host::Status put = WriteBytesAt(new_jdx, o.slot * static_cast<int64_t>(JamIdxSize), raw.data(), raw.size());
        !put.ok())
      return put;
    new_records = std::max(new_records, o.slot + 1);
    rep.Change(rep.Tells() ? which + ", gets index record " + N(o.slot) : std::string());
    return host::Status();
  });
  if (!s.ok()) return fail("cannot repair the index", s);

  // The text file, as it is.
  if (jdt_there) {
    SequentialWriter out(made[2]);
    if (!out.CopyFrom(f.jdt, 0, f.jdt_size) || !out.Flush()) return fail("cannot write the new files", out.status());
  }

  // 3. The header file as it was, with the base header and the fixed
  // headers of the live messages mended.
  uint32_t live = 0;
  {
    SequentialWriter out(new_jhr);
    JamHdrBytes bytes;
    EncodeJamHdr(base, bytes);
    out.Write(bytes);
    if (f.jhr_size > static_cast<int64_t>(JamHdrSize))
      out.CopyFrom(f.jhr, static_cast<int64_t>(JamHdrSize), f.jhr_size - static_cast<int64_t>(JamHdrSize));
    if (!out.Flush()) return fail("cannot write the new files", out.status());
    WindowReader idx(new_jdx);
    for (int64_t k = 0; k < new_records; ++k) {
      const uint8_t* p = idx.At(k * static_cast<int64_t>(JamIdxSize), JamIdxSize);
      if (p == nullptr) return fail("cannot read the new index", idx.status());
      JamIdxType rec;
      DecodeJamIdx(std::span<const uint8_t, JamIdxSize>(p, JamIdxSize), rec);
      if (IsEmptyIdx(rec)) continue;
      ++live;
      JamMsgHdrBytes raw;
      if (s = ReadExactlyAt(f.jhr, rec.HdrLoc, raw.data(), raw.size()); !s.ok()) return fail("cannot read the base", s);
      JamMsgHdrType h;
      DecodeJamMsgHdr(raw, h);
      const JamMsgHdrType was = h;
      const int64_t number = int64_t{base.BaseMsgNum} + k;
      const std::string which = "message " + N(number);
      if (h.MsgNum != number) {
        h.MsgNum = static_cast<int32_t>(number);
        rep.Change(rep.Tells() ? which + ": the number its header stores is set to " + N(number) + " (was " +
                                     N(was.MsgNum) + ")"
                               : std::string());
      }
      if (SubfieldsOutside(h, rec.HdrLoc, f.jhr_size)) {
        const int64_t whole = WholeSubfields(f.jhr, rec.HdrLoc, f.jhr_size, &s);
        if (!s.ok()) return fail("cannot read the base", s);
        h.SubFieldLen = static_cast<int32_t>(whole);
        rep.Change(rep.Tells() ? which + ": its SubFieldLen " + N(was.SubFieldLen) + " runs past the end of " +
                                     names[0] + "; it is set to the " + N(whole) + " bytes of its whole subfields"
                               : std::string());
      }
      if (TextOutside(h, f.jdt_size)) {
        h.TextLen = h.TextOfs >= 0 && h.TextOfs < f.jdt_size && h.TextLen > 0
                        ? static_cast<int32_t>(f.jdt_size - h.TextOfs)
                        : 0;
        rep.Change(rep.Tells() ? which + ": its text is cut at the end of " + names[1] + ", to " + N(h.TextLen) +
                                     " bytes (was " + N(was.TextLen) + " at " + N(h.TextOfs) + ")"
                               : std::string());
      }
      if (h.MsgNum == was.MsgNum && h.SubFieldLen == was.SubFieldLen && h.TextLen == was.TextLen) continue;
      EncodeJamMsgHdr(h, raw);
      if (s = WriteBytesAt(new_jhr, rec.HdrLoc, raw.data(), raw.size()); !s.ok()) return fail("cannot write the new files", s);
    }
  }
  rep.messages = live;
  if (base_before.ActiveMsgs != live || f.jhr_size < static_cast<int64_t>(JamHdrSize)) {
    if (f.jhr_size >= static_cast<int64_t>(JamHdrSize))
      rep.Change("ActiveMsgs set to " + N(live) + " (was " + N(base_before.ActiveMsgs) + ")");
    base.ActiveMsgs = live;
  }
  ++base.ModCounter;
  {
    JamHdrBytes bytes;
    EncodeJamHdr(base, bytes);
    if (s = WriteBytesAt(new_jhr, 0, bytes.data(), bytes.size()); !s.ok()) return fail("cannot write the new files", s);
  }
  CommitRepair(host_, made, files, Replaced(files), rep);
  return rep;
}

}  // namespace quentox
