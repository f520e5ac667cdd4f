// Byte order of the file formats: every integer on disk is stored
// least-significant byte first, whatever the host. Records are decoded and
// encoded field by field through these helpers; nothing is cast onto a packed
// struct.
//
// Two levels:
//  - Load16/Load32/Store16/Store32 are UNCHECKED: the caller guarantees that
//    the bytes exist (a fixed-size record buffer whose size is asserted at
//    compile time).
//  - ByteReader is CHECKED: it walks a span of bytes read from a file and
//    refuses to read past its end, so a length read from the file can never
//    steer a read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace quentox {

inline uint16_t Load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A counted string field of capacity `cap` occupies cap + 1 bytes: a length
// byte, then the characters. A length byte above the capacity (a damaged
// record) is cut to the capacity, so the read stays inside the field.
inline std::string LoadCounted(const uint8_t* p, size_t cap) {
  size_t n = p[0];
  if (n > cap) n = cap;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Writes `s` (cut to `cap`) into a field of cap + 1 bytes; the bytes behind
// the counted characters are zeroed.
inline void StoreCounted(uint8_t* p, size_t cap, std::string_view s) {
  size_t n = s.size() < cap ? s.size() : cap;
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, s.data(), n);
  std::memset(p + 1 + n, 0, cap - n);
}

// Checked cursor over bytes read from a file. Every read first compares the
// wanted size with what remains (sizes, not pointers, so no huge value can
// wrap); a refused read returns false and leaves the cursor where it was.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size() - pos_; }
  size_t position() const { return pos_; }

  bool Skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  bool Read16(uint16_t* v) {
    if (remaining() < 2) return false;
    *v = Load16(bytes_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool Read32(uint32_t* v) {
    if (remaining() < 4) return false;
    *v = Load32(bytes_.data() + pos_);
    pos_ += 4;
    return true;
  }
  // Returns a view of the next n bytes, or false when fewer remain.
  bool ReadBytes(size_t n, std::span<const uint8_t>* out) {
    if (n > remaining()) return false;
    *out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace quentox
