// Inside the host layer: the directory listings and what was worked out
// from them, kept for the host that sits on top of this file system.
//
// A purge looks up the same few names in the same directories thousands of
// times, and reading a directory of a thousand bases for each would cost the
// square of the number of areas. So a directory is read once and its names
// kept; every name this host makes, removes or renames goes through here and
// is kept in the listing as it happens, so the listing is true for what this
// host did by construction. Another program's change is told by the
// directory's stamp (see DirStamp), and a name missing from a listing is
// looked for on the disk before the miss is believed, so a miss is never
// answered from memory alone. What the path resolver found (whole paths, the
// directories above a name, the set of a base's files, the drives' roots) is
// kept here too, and forgotten whenever a listing changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/fs.h"

namespace quentox::host {

// The spelling of a component that is about to be made, by the name-case
// mode (see NameCaseMode).
std::string NewName(std::string_view comp, NameCase mode);

// A name in a host directory ("" = the current directory).
std::string Join(const std::string& dir, std::string_view name);

// The spellings present of one name, in byte order.
using SpellingsOf = std::span<const std::string>;

// The names of one directory, found as DOS finds them (ASCII case does not
// count). A directory may hold tens of thousands of names, so each is kept
// once, as spelled, in the order read, with a table of its hash and place
// beside it (a few bytes a name); the rare names with more than one
// spelling keep all of them aside as well.
class NameTable {
 public:
  // Takes the names as read (their storage with them).
  void Fill(std::vector<std::string> names);
  SpellingsOf Find(std::string_view name) const;
  void Add(std::string name);
  void Drop(const std::string& name);

 private:
  struct Slot {
    uint32_t hash = 0;   // the low half of the name's folded hash
    uint32_t entry = 0;  // 0: free; else the place in names_, plus 1
  };
  size_t Home(uint64_t h) const;
  SpellingsOf Spellings(size_t e) const;
  void Rehash(size_t n);
  void Place(size_t e);
  void AddTwin(size_t e, std::string name);

  std::vector<std::string> names_;
  std::vector<Slot> slots_;
  size_t live_ = 0;
  std::unordered_map<size_t, std::vector<std::string>> twins_;
};

struct DirListing {
  bool readable = false;
  // The directory's stamp when it was read, while the listing is known to
  // hold every name in it; none once that is not known.
  std::optional<DirStamp> stamp;
  // The stamp was taken so soon after a change that another change in the
  // same tick would not have moved it: the listing may lack a name made
  // since, and a miss is looked for on the disk until the tick is past.
  bool stamped_in_tick = false;
  NameTable names;

  // The spellings present of a name; none (empty) when it is not there.
  SpellingsOf Find(std::string_view name) const { return names.Find(name); }
};

// How far the kept listing of a directory can be trusted for a name it lacks.
enum class Freshness {
  kCurrent,   // it holds every name the directory holds
  kUnsure,    // its stamp has not moved, but was taken within the tick of a change
  kTickPast,  // as kUnsure, with the tick past: read once more, it is current
  kBehind,    // the stamp moved: it must be read again
};

// A component of a path being resolved.
struct Level {
  std::string host;  // host path up to and including this component
  bool exists;       // found on disk (so the next component is looked up)
  bool up = false;   // a ".." that climbs above the current directory
};

// The levels of a directory as a path's prefix resolved them.
struct KnownDirectory {
  std::string root;
  std::vector<Level> levels;
};

// A whole path found a moment ago.
struct KnownPath {
  std::string root;
  ResolvedPath path;
};

// A set of a base's files found a moment ago, as it was chosen.
struct KnownSet {
  std::string host_dir;
  std::vector<std::string> chosen;
};

class CachingFs final : public FileSystemWrapper {
 public:
  explicit CachingFs(FileSystem& target) : FileSystemWrapper(target) {}

  // The changes to names, kept in the listings as they are made.
  Status Create(const ResolvedPath& p, Handle* h) override;
  Status CreateNew(const ResolvedPath& p, const std::string& like, Handle* h) override;
  Status MakeDir(const ResolvedPath& p) override;
  Status Remove(const ResolvedPath& p) override;
  Status Rename(const ResolvedPath& from, const ResolvedPath& to) override;

  // The kept listing of a host directory ("" = the current directory), read
  // the first time it is asked for.
  const DirListing& ListingOf(const std::string& dir);
  // Reads the directory again.
  const DirListing& Relist(const std::string& dir);
  Freshness FreshnessOf(const std::string& dir, const DirListing& l);
  // The listing of `dir` as the directory holds it now, as far as `names`
  // go: a name another program made since the kept one was read (in any
  // case, or spelled as a new name is) is in it.
  const DirListing& CurrentListing(const std::string& dir, std::span<const std::string_view> names);

  // What the resolver worked out, while no listing changed since (none
  // when it was not kept, or was forgotten).
  const KnownDirectory* FindKnownDirectory(std::string_view dos_prefix) const;
  void KeepDirectory(std::string dos_prefix, KnownDirectory d);
  const KnownPath* FindKnownPath(std::string_view dos_path) const;
  void KeepPath(std::string dos_path, KnownPath p);
  const KnownSet* FindKnownSet(std::string_view key) const;
  void KeepSet(std::string key, KnownSet s);
  // The drives whose root was found a directory, with that directory:
  // looked at once, not at every path.
  const std::string* FindDriveRoot(char letter) const;
  void KeepDriveRoot(char letter, std::string root);

  // Forgets every listing and everything worked out (the disk was changed
  // behind this host's back by one that shares it).
  void Forget();

 private:
  struct Kept : DirListing {
    bool current_before_change = false;  // see BeforeChange
  };
  // A listing changed: what was worked out from the listings goes.
  void Changed();
  Kept* Kept_(const std::string& dir);
  void NameMade(const ResolvedPath& p);
  void NameRemoved(const ResolvedPath& p);
  template <typename Change>
  Status ChangeName(const ResolvedPath& p, bool made, Change change);
  // Brackets a change to the names in a host directory (`done`: it
  // succeeded and was kept with the calls above), so that a listing known
  // to be current stays known current across it.
  void BeforeChange(const std::string& host_dir);
  void AfterChange(const std::string& host_dir, bool done);

  // Exact names, looked up without a copy.
  struct ExactHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename T>
  using ByName = std::unordered_map<std::string, T, ExactHash, std::equal_to<>>;

  std::unordered_map<std::string, Kept> listings_;
  ByName<KnownDirectory> directories_;
  ByName<KnownPath> paths_;
  ByName<KnownSet> sets_;
  std::unordered_map<char, std::string> drives_;
};

}  // namespace quentox::host
