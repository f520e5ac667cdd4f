// Helpers shared by the Hudson tests: an object bound to one board of a
// base in a temporary directory, whole-file snapshots, the base lock held
// or probed from another process, and descriptor swaps that make one file's
// reads or writes fail.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fs.h"

#include "msgbase/hudson/hudson.h"
#include "support/descriptors.h"
#include "support/lockholder.h"
#include "support/tempdir.h"
#include "writers/hudson_writer.h"

namespace quentox::testing {

inline const std::vector<std::string> kHudsonFiles = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS",
                                                      "MSGHDR.BBS", "MSGTXT.BBS"};

// The bytes of every file in a directory, by name.
using DirSnapshot = std::map<std::string, std::vector<uint8_t>>;

inline DirSnapshot Snapshot(const std::string& dir) {
  DirSnapshot snap;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) snap[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return snap;
}

// A fresh object bound to `board` of the base in `dir`, working through
// `host`.
inline std::unique_ptr<HudsonMsgObj> BindHudson(host::Host& host, const std::string& dir, int board) {
  auto obj = std::make_unique<HudsonMsgObj>(host);
  char num[8];
  std::snprintf(num, sizeof num, "%03d", board);
  obj->SetMsgPath(num + dir);
  return obj;
}

// Reads the counters record of the base in `dir`.
inline MsgInfoType ReadInfo(const std::string& dir) {
  auto bytes = ReadBytes(dir + "/MSGINFO.BBS");
  EXPECT_EQ(bytes.size(), MsgInfoType::kSize);
  bytes.resize(MsgInfoType::kSize);
  return MsgInfoType::Decode(std::span<const uint8_t, MsgInfoType::kSize>(bytes.data(), MsgInfoType::kSize));
}

// True when another process could take the base lock at once (a classic
// fcntl lock, which conflicts with the OFD and classic locks of every other
// process).
inline bool BaseLockFree(const std::string& dir) {
  return TryLockElsewhere(dir + "/MSGINFO.BBS", kBaseLockStart, kBaseLockLen) == 0;
}

// Another program of the BBS holding the base lock until released.
class HeldBaseLock : public LockHolder {
 public:
  explicit HeldBaseLock(const std::string& dir, Kind kind = Kind::kOpenFileDescription)
      : LockHolder(dir + "/MSGINFO.BBS", kBaseLockStart, kBaseLockLen, kind) {}
};

#ifndef _WIN32  // descriptors
// Replaces, for the lifetime of the swap, the descriptor through which this
// process has `path` open with a new one opened with `flags`: a way to make
// the object's own writes (O_RDONLY) or reads (O_WRONLY) of one file fail
// while every other step works.
class FdSwap {
 public:
  FdSwap(const std::string& path, int flags) : fd_(DescriptorOf(path)) {
    if (fd_ < 0) return;
    saved_ = dup(fd_);
    int repl = open(path.c_str(), flags);
    dup2(repl, fd_);
    close(repl);
  }
  ~FdSwap() {
    if (fd_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    }
  }
  bool found() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

#endif

// A counted string field as it must appear on disk: length byte,
// characters, zeros up to the capacity.
inline std::vector<uint8_t> Counted(const std::string& s, size_t cap) {
  std::vector<uint8_t> out(cap + 1, 0);
  out[0] = static_cast<uint8_t>(s.size());
  std::copy_n(s.begin(), std::min(s.size(), cap), out.begin() + 1);
  return out;
}

// The record at `index` of a file of fixed-size records.
inline std::vector<uint8_t> RecordAt(const std::vector<uint8_t>& file, size_t size, size_t index) {
  if ((index + 1) * size > file.size()) return {};
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(index * size),
                              file.begin() + static_cast<std::ptrdiff_t>((index + 1) * size));
}

}  // namespace quentox::testing
