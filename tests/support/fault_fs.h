// Test support: a file system that fails, or ends the process, at a chosen
// change. Every change the program makes to the disk (a file created, a
// write, a directory made, a file removed or renamed, a file or directory
// flushed to the disk, cut to a length, copied into) is counted; at the
// N-th the plan strikes: the process is killed there (as a power cut or
// kill -9 would end it, with nothing flushed), or that change fails as a
// full disk or a refused access would make it fail, once or from there on,
// or the process stops itself there (SIGSTOP) until it is continued, and
// then makes the change, so that a test can act at that very step.
// Apart from the changes, every open of a file of a chosen name, or every
// read of one, can be refused (too many open files, access denied, an I/O
// error), as a file that is there and cannot be read this time.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/failure.h"
#include "host/fs.h"
#include "support/host_fs.h"

namespace quentox::testing {

struct FaultPlan {
  enum class Action { kKill, kFail, kPause, kRefuseOpen, kRefuseRead };
  Action action = Action::kKill;
  uint64_t at = 0;       // the change, counted from 1
  bool onwards = false;  // every change from `at` on fails (a disk that stays full)
  uint16_t code = 101;   // for kFail: 101 a full disk (a short write), 5 access denied; 4 too many open files
  std::string name = {};  // for kRefuseOpen, kRefuseRead: the file's name, as it stands on the disk
};

// "kill@N", "pause@N", "fail@N:CODE", "fail@N+:CODE", "open:NAME:CODE" or
// "read:NAME:CODE"; none when the text is none of these.
inline std::optional<FaultPlan> ParseFaultPlan(std::string_view text) {
  FaultPlan plan;
  auto number = [](std::string_view s, uint64_t* out) {
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = v;
    return true;
  };
  if (text.rfind("kill@", 0) == 0) {
    plan.action = FaultPlan::Action::kKill;
    if (!number(text.substr(5), &plan.at) || plan.at == 0) return std::nullopt;
    return plan;
  }
  if (text.rfind("pause@", 0) == 0) {
    plan.action = FaultPlan::Action::kPause;
    if (!number(text.substr(6), &plan.at) || plan.at == 0) return std::nullopt;
    return plan;
  }
  if (text.rfind("open:", 0) == 0 || text.rfind("read:", 0) == 0) {
    plan.action = text[0] == 'o' ? FaultPlan::Action::kRefuseOpen : FaultPlan::Action::kRefuseRead;
    std::string_view rest = text.substr(5);
    size_t colon = rest.rfind(':');
    uint64_t code = 0;
    if (colon == std::string_view::npos || colon == 0 || !number(rest.substr(colon + 1), &code) || code == 0 ||
        code > 65535)
      return std::nullopt;
    plan.name = std::string(rest.substr(0, colon));
    plan.code = static_cast<uint16_t>(code);
    return plan;
  }
  if (text.rfind("fail@", 0) != 0) return std::nullopt;
  plan.action = FaultPlan::Action::kFail;
  std::string_view rest = text.substr(5);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view at = rest.substr(0, colon);
  if (!at.empty() && at.back() == '+') {
    plan.onwards = true;
    at.remove_suffix(1);
  }
  uint64_t code = 0;
  if (!number(at, &plan.at) || plan.at == 0 || !number(rest.substr(colon + 1), &code) || code == 0 || code > 65535)
    return std::nullopt;
  plan.code = static_cast<uint16_t>(code);
  return plan;
}

class FaultFs : public host::FileSystemWrapper {
 public:
  explicit FaultFs(FaultPlan plan, host::FileSystem& target = quentox::testing::HostFs())
      : FileSystemWrapper(target), plan_(plan) {}

  uint64_t changes() const { return changes_; }

  host::Status Open(const host::ResolvedPath& p, host::Access a, host::Handle* h) override {
    if (plan_.action == FaultPlan::Action::kRefuseOpen && Chosen(p)) return Refuse("open", p);
    host::Status code = target().Open(p, a, h);
    if (code.ok() && plan_.action == FaultPlan::Action::kRefuseRead && Chosen(p)) refused_reads_.insert(*h);
    return code;
  }
  host::Status Close(host::Handle h) override {
    refused_reads_.erase(h);
    return target().Close(h);
  }
  host::Status ReadAt(host::Handle h, void* buf, size_t n, int64_t pos, size_t* got) override {
    if (refused_reads_.count(h) != 0) {
      *got = 0;
      return host::Status(host::Failure{"read", plan_.name, "", plan_.code, Words(), host::HintForErrno(Errno())});
    }
    return target().ReadAt(h, buf, n, pos, got);
  }

  host::Status Create(const host::ResolvedPath& p, host::Handle* h) override {
    if (Strike()) return Refuse("create", p);
    return target().Create(p, h);
  }
  host::Status CreateNew(const host::ResolvedPath& p, const std::string& like, host::Handle* h) override {
    if (Strike()) return Refuse("create", p);
    return target().CreateNew(p, like, h);
  }
  host::Status WriteAt(host::Handle h, const void* buf, size_t n, int64_t pos, size_t* put) override {
    if (Strike()) {
      *put = 0;
      if (plan_.code == 101) {
        // A full disk writes nothing and says so by the count.
        return host::Status(0, host::Failure{"write", "", "", 101, std::strerror(ENOSPC), host::HintForErrno(ENOSPC)});
      }
      return host::Status(host::Failure{"write", "", "", plan_.code, Words(), host::HintForErrno(Errno())});
    }
    return target().WriteAt(h, buf, n, pos, put);
  }
  host::Status MakeDir(const host::ResolvedPath& p) override {
    if (Strike()) return Refuse("make directory", p);
    return target().MakeDir(p);
  }
  host::Status Remove(const host::ResolvedPath& p) override {
    // Removing a file needs no room: a full disk lets it go.
    if (Strike() && plan_.code != 101) return Refuse("remove", p);
    return target().Remove(p);
  }
  host::Status Rename(const host::ResolvedPath& from, const host::ResolvedPath& to) override {
    // Nor does giving a file another name in its directory.
    if (Strike() && plan_.code != 101) return Refuse("rename", from);
    return target().Rename(from, to);
  }
  // A flush on a full disk fails: the file system finds no room for what it
  // had promised to write.
  host::Status Sync(host::Handle h) override {
    if (Strike()) return Refuse("flush", host::ResolvedPath{});
    return target().Sync(h);
  }
  // Cutting a file needs no room; growing one may.
  host::Status Truncate(host::Handle h, int64_t len) override {
    if (Strike() && plan_.code != 101) return Refuse("truncate", host::ResolvedPath{});
    return target().Truncate(h, len);
  }
  host::Status Copy(host::Handle from, int64_t from_pos, host::Handle to, int64_t to_pos, size_t n,
                size_t* copied) override {
    if (Strike()) {
      *copied = 0;
      if (plan_.code == 101) {
        return host::Status(0, host::Failure{"write", "", "", 101, std::strerror(ENOSPC), host::HintForErrno(ENOSPC)});
      }
      return Refuse("copy", host::ResolvedPath{});
    }
    return target().Copy(from, from_pos, to, to_pos, n, copied);
  }
  host::Status SyncDir(const std::string& host_dir) override {
    if (Strike()) return Refuse("flush directory", host::ResolvedPath{host_dir, host_dir, host_dir, false});
    return target().SyncDir(host_dir);
  }

 private:
  // Counts a change; true when it is to fail. A kill never returns.
  bool Strike() {
    ++changes_;
    bool hit = changes_ == plan_.at || (plan_.onwards && changes_ >= plan_.at);
    if (!hit) return false;
#ifdef _WIN32
    // Windows has no signals to end or stop a process with: an end without
    // a word, and no pause (the tests that pause a run are POSIX ones).
    if (plan_.action == FaultPlan::Action::kKill) std::_Exit(137);
    if (plan_.action == FaultPlan::Action::kPause) std::abort();
#else
    if (plan_.action == FaultPlan::Action::kKill) raise(SIGKILL);
    if (plan_.action == FaultPlan::Action::kPause) {
      raise(SIGSTOP);
      return false;
    }
#endif
    return true;
  }
  int Errno() const {
    if (plan_.code == 4) return EMFILE;
    return plan_.code == 5 ? EACCES : plan_.code == 101 || plan_.code == 39 ? ENOSPC : EIO;
  }
  bool Chosen(const host::ResolvedPath& p) const {
    return !plan_.name.empty() && std::string_view(p.host).substr(p.host.rfind('/') + 1) == plan_.name;
  }
  std::string Words() const { return std::strerror(Errno()); }
  host::Status Refuse(const char* what, const host::ResolvedPath& p) {
    uint16_t code = plan_.code == 101 ? 39 : plan_.code;  // creating on a full disk fails outright
    return host::Status(host::Failure{what, p.dos, p.host, code, Words(), host::HintForErrno(Errno())});
  }

  FaultPlan plan_;
  uint64_t changes_ = 0;
  std::set<host::Handle> refused_reads_;
};

}  // namespace quentox::testing
