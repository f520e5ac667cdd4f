// Inside the host layer: DOS paths resolved to host paths.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/caching_fs.h"
#include "host/status.h"
#include "host/fs.h"

namespace quentox::host {

class Sink;

// The notices already given: each once per run, shared by a host and the
// hosts built from it (a purge touches the same names many times).
using Notices = std::set<std::string>;

// The path resolver of one host: DOS paths to host paths, from the
// listings of the host's CachingFs (see MapPath in host.h).
class Resolver {
 public:
  // Its notices are written to `out`.
  Resolver(CachingFs& fs, Notices& notices, Sink& out) : fs_(fs), notices_(notices), out_(out) {}

  // Resolves a DOS path component by component. 0, or 3 for a drive that
  // is not mapped or mapped to a missing directory, or a name DOS cannot
  // hold; with `what` (the operation that wanted the path, "open"), that
  // failure carries its reason.
  Status Resolve(std::string_view dos_path, ResolvedPath* out, const char* what = nullptr) {
    return ResolveAs(dos_path, out, what, false);
  }
  // Resolve for a name that only this program makes (a pack's commit record
  // and new files): its last component is looked for under the spelling
  // this program gives it when the kept listing lacks it. `found`: whether
  // it is there.
  Status ResolveOwn(std::string_view dos_path, ResolvedPath* out, bool* found) {
    return ResolveAs(dos_path, out, nullptr, true, found);
  }
  // See FindFileSet in host.h.
  std::vector<std::string> FileSet(std::string_view dir, std::span<const std::string_view> names, size_t required);
  // See HoldsNoneOf in host.h.
  bool KnownToLack(std::string_view dir, std::span<const std::string_view> names);

 private:
  bool FirstTime(const std::string& key) { return notices_.insert(key).second; }
  // "quentox: " + text as a line on standard error.
  void Notice(const std::string& text);
  SpellingsOf Spellings(const std::string& dir, std::string_view name);
  void NoticeTwins(const std::string& dir, SpellingsOf names, const std::string& used);
  std::optional<std::string> FindComponent(const std::string& dir, std::string_view comp);
  template <typename Mode>
  std::optional<std::string> FindOwnComponent(const std::string& dir, std::string_view comp, Mode mode);
  Status DriveRoot(char letter, std::string_view dos_path, const char* what, std::string* root);
  Status ResolveAs(std::string_view dos_path, ResolvedPath* out, const char* what, bool own_name,
                     bool* last_found = nullptr);
  std::vector<std::string> ChooseFileSet(std::string_view dir, std::span<const std::string_view> names,
                                         size_t required, const std::string& host_dir, bool* settled,
                                         std::vector<SpellingsOf>& spellings);
  void KnowSetFiles(std::string_view dir, const std::vector<std::string>& chosen, const std::string& host_dir,
                    const std::vector<SpellingsOf>& found);
  std::optional<std::string> ListedDirectory(std::string_view dir);

  CachingFs& fs_;
  Notices& notices_;
  Sink& out_;
};

}  // namespace quentox::host
