// Fuzz support: how a fuzzer's input becomes the files and settings of one
// case, and back (the seed maker packs real bases the same way).
//
// An input is read from the front. Numbers are little-endian; an input that
// ends early reads as zeros, so every input, however short, is a case.
//
// The base targets take every file of a base from the input. A Hudson file
// is given as a record count and a number of trailing bytes, not as a byte
// length: the back end tests that its files hold equal numbers of records,
// and a fuzzer that changes one count (guided by that comparison) keeps the
// other files' records whole, so mutated bases get past the size test and
// into the scan as often as they fail it. File bytes that the input lacks are
// zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quentox::fuzz {

// A property the target checks besides the sanitizers' own: a failure ends
// the process as a crash would, so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - pos_; }

  uint8_t U8() {
    if (pos_ >= size_) return 0;
    return data_[pos_++];
  }
  uint16_t U16() {
    uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  // Exactly n bytes: what the input holds, then zeros.
  std::vector<uint8_t> Bytes(size_t n) {
    size_t take = n < remaining() ? n : remaining();
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
    out.resize(n, 0);
    pos_ += take;
    return out;
  }
  // At most n bytes: what the input holds, no filling.
  std::vector<uint8_t> UpTo(size_t n) {
    size_t take = n < remaining() ? n : remaining();
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return out;
  }
  std::string_view Rest() {
    std::string_view rest(reinterpret_cast<const char*>(data_ + pos_), remaining());
    pos_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Appends little-endian numbers and bytes: the seed maker's side of FuzzInput.
class FuzzOutput {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Append(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void Append(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A file given as whole records plus trailing bytes (see the file comment).
// A count with its top bit clear is taken modulo kSmall, one with the bit set
// modulo kMaxRecords + 1: a mutated count is small half the time, since a
// tiny input that names hundreds of zero records makes an expensive case,
// yet the fuzzer can still reach counts that cross the back ends' windows
// of index records.
struct RecordFile {
  static constexpr uint16_t kSmall = 64;
  static constexpr uint16_t kMaxRecords = 600;
  static constexpr uint16_t kLarge = 0x8000;
  uint16_t records = 0;
  uint8_t extra = 0;  // taken modulo the record size

  static RecordFile Read(FuzzInput& in) {
    RecordFile f;
    uint16_t raw = in.U16();
    f.records = (raw & kLarge) ? static_cast<uint16_t>((raw & ~kLarge) % (kMaxRecords + 1))
                               : static_cast<uint16_t>(raw % kSmall);
    f.extra = in.U8();
    return f;
  }
  size_t Length(size_t record_size) const { return records * record_size + extra % record_size; }
  static void Write(FuzzOutput& out, size_t length, size_t record_size) {
    size_t records = length / record_size;
    if (records > kMaxRecords) std::abort();  // a seed the targets cannot read back
    out.U16(static_cast<uint16_t>(records < kSmall ? records : (records | kLarge)));
    out.U8(static_cast<uint8_t>(length % record_size));
  }
};

// ---------------------------------------------------------------------------
// What a base case sets besides its files: the area's three limits, flags,
// and a message number to seek. DaysKill u8, RecvKill u8, CountKill u16,
// flags u8, seek u32 (signed).
struct AreaSettings {
  uint8_t days = 0;
  uint8_t recv = 0;
  uint16_t count = 0;
  uint8_t flags = 0;
  int32_t seek = 1;

  static AreaSettings Read(FuzzInput& in) {
    AreaSettings a;
    a.days = in.U8();
    a.recv = in.U8();
    a.count = in.U16();
    a.flags = in.U8();
    a.seek = static_cast<int32_t>(in.U32());
    return a;
  }
  void Write(FuzzOutput& out) const {
    out.U8(days);
    out.U8(recv);
    out.U16(count);
    out.U8(flags);
    out.U32(static_cast<uint32_t>(seek));
  }
};

// Hudson case: the board u8, the AreaSettings, MSGINFO.BBS length u16, then
// MSGIDX.BBS, MSGTOIDX.BBS, MSGHDR.BBS and MSGTXT.BBS each as a RecordFile
// (u16 records, u8 extra), then the bytes of the five files in that order.
inline constexpr uint8_t kFlagLowerCase = 0x01;  // file names in lower case
inline constexpr uint8_t kFlagDryRun = 0x02;     // read-only open, a dry run's passes
inline constexpr uint8_t kFlagDrive = 0x04;      // reach the base through a mapped drive
inline constexpr int kAbsentShift = 3;           // bit 3 + i: file i does not exist

inline constexpr const char* kHudsonNames[5] = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS",
                                                "MSGHDR.BBS", "MSGTXT.BBS"};
inline constexpr size_t kHudsonRecordSizes[5] = {1, 3, 36, 187, 256};

struct HudsonCase {
  uint8_t board = 1;
  AreaSettings area;
  std::vector<uint8_t> files[5];

  static HudsonCase Read(FuzzInput& in) {
    HudsonCase c;
    c.board = in.U8();
    c.area = AreaSettings::Read(in);
    size_t lengths[5];
    lengths[0] = in.U16() % 4096;
    for (int i = 1; i < 5; ++i) lengths[i] = RecordFile::Read(in).Length(kHudsonRecordSizes[i]);
    for (int i = 0; i < 5; ++i) c.files[i] = in.Bytes(lengths[i]);
    return c;
  }
  std::vector<uint8_t> Pack() const {
    FuzzOutput out;
    out.U8(board);
    area.Write(out);
    out.U16(static_cast<uint16_t>(files[0].size()));
    for (int i = 1; i < 5; ++i) RecordFile::Write(out, files[i].size(), kHudsonRecordSizes[i]);
    for (const auto& f : files) out.Append(f);
    return out.bytes();
  }
  bool Absent(int i) const { return (area.flags >> (kAbsentShift + i)) & 1; }
};

// ---------------------------------------------------------------------------
// JAM case: the AreaSettings (the absent bits standing for .JHR .JDT .JDX
// .JLR), the .JHR and .JDT lengths u16, the .JDX as a RecordFile of 8-byte
// records, the .JLR length u16, then the four files' bytes in the order
// .JHR .JDT .JDX .JLR.
inline constexpr const char* kJamExts[4] = {".JHR", ".JDT", ".JDX", ".JLR"};

struct JamCase {
  AreaSettings area;
  std::vector<uint8_t> files[4];

  static JamCase Read(FuzzInput& in) {
    JamCase c;
    c.area = AreaSettings::Read(in);
    size_t lengths[4];
    lengths[0] = in.U16();
    lengths[1] = in.U16();
    lengths[2] = RecordFile::Read(in).Length(8);
    lengths[3] = in.U16() % 4096;
    for (int i = 0; i < 4; ++i) c.files[i] = in.Bytes(lengths[i]);
    return c;
  }
  std::vector<uint8_t> Pack() const {
    FuzzOutput out;
    area.Write(out);
    out.U16(static_cast<uint16_t>(files[0].size()));
    out.U16(static_cast<uint16_t>(files[1].size()));
    RecordFile::Write(out, files[2].size(), 8);
    out.U16(static_cast<uint16_t>(files[3].size()));
    for (const auto& f : files) out.Append(f);
    return out.bytes();
  }
  bool Absent(int i) const { return (area.flags >> (kAbsentShift + i)) & 1; }
};

// ---------------------------------------------------------------------------
// RemoteAccess case: CONFIG.RA length u16, flags u8, then CONFIG.RA's bytes
// (as many as the input holds up to that length) and MESSAGES.RA's bytes
// (the rest of the input). Flags as above, plus:
inline constexpr uint8_t kFlagNoMessages = 0x08;  // MESSAGES.RA does not exist
inline constexpr uint8_t kFlagTrailingSep = 0x10; // the RA value ends with a separator
inline constexpr uint8_t kFlagNoConfig = 0x20;    // CONFIG.RA does not exist

// The name with its ASCII letters in lower case, as Unix tools write names.
inline std::string LowerName(std::string name) {
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return name;
}

inline std::vector<uint8_t> ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteHostFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quentox::fuzz
