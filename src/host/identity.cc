#include "host/identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "host/failure.h"
#include "host/host.h"

namespace quentox::host {

namespace {

struct Ids {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  bool operator==(const Ids&) const = default;
};

}  // namespace

struct Identity::State {
  bool root = false;
  Ids started;                // as the program was started
  std::optional<Ids> run;     // the run's user, once chosen
  Ids current;                // the effective ids now, unless root's are
  bool exit_hook = false;     // the ids are given back at exit too
  // What WorkInDirectory chose for a DOS directory whose way was steady.
  std::map<std::string, Ids, std::less<>> chosen;
  // The groups of each user and group asked about.
  std::map<std::pair<uid_t, gid_t>, std::vector<gid_t>> groups;
};

namespace {

using State = Identity::State;

std::optional<std::string> UserName(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(pw.pw_name);
}

std::optional<std::string> GroupName(gid_t gid) {
  std::vector<char> buf(16384);
  group gr{}, *found = nullptr;
  if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(gr.gr_name);
}

std::optional<unsigned long> Number(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  return v;
}

// The user's groups as the system lists them, with `gid` among them;
// asked once per user and group in a run, which may visit thousands of
// areas.
std::vector<gid_t> GroupsOf(State& s, uid_t uid, gid_t gid) {
  std::map<std::pair<uid_t, gid_t>, std::vector<gid_t>>& known = s.groups;
  if (auto it = known.find({uid, gid}); it != known.end()) return it->second;
  std::vector<gid_t>& groups = known[{uid, gid}];
  groups = {gid};
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    int n = 64;
    std::vector<gid_t> list(static_cast<size_t>(n));
    if (getgrouplist(pw.pw_name, pw.pw_gid, list.data(), &n) < 0 && n > 0) {
      list.resize(static_cast<size_t>(n));
      getgrouplist(pw.pw_name, pw.pw_gid, list.data(), &n);
    }
    list.resize(static_cast<size_t>(std::max(n, 0)));
    for (gid_t g : list)
      if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  }
  return groups;
}

// Once the run is over nothing of the tree is touched any more; what runs
// after it (the checks a sanitizing build makes at exit, which trace the
// process) meets the process with the ids it was started with.
void StartedIdsAgain(State& s) {
  if (geteuid() != 0 && seteuid(0) != 0) return;
  if (setgroups(s.started.groups.size(), s.started.groups.data()) == 0 && setegid(s.started.gid) == 0)
    s.current = s.started;
}

// For a run that ends with exit() before its Identity does: root's user
// and the real group again (root is the saved set-user-ID throughout).
void RootAgainAtExit() {
  uid_t real = 0, effective = 0, saved = 0;
  if (getresuid(&real, &effective, &saved) != 0 || effective == 0 || saved != 0) return;
  if (seteuid(0) != 0) return;
  if (setegid(getgid()) != 0) return;
}

// Becomes `ids`, starting from root each time so that no group of the
// last user is left over. Only a process started as root comes here.
bool Become(State& s, const Ids& ids, std::string* why) {
  // Every change of ids is made here or by RootRights (which puts back what
  // it took), so the state says what they are without asking the kernel.
  if (s.current == ids) return true;
  if (!s.exit_hook) s.exit_hook = std::atexit(RootAgainAtExit) == 0;
  auto failed = [&](const char* step) {
    *why = std::string(step) + " failed: " + std::strerror(errno);
    return false;
  };
  if (s.current.uid != 0 && seteuid(0) != 0) return failed("taking root's rights again");
  // While the ids are half changed they are no one's: the next change
  // starts from root again, whoever it is for.
  s.current = Ids{static_cast<uid_t>(-1), static_cast<gid_t>(-1), {}};
  if (setgroups(ids.groups.size(), ids.groups.data()) != 0) return failed("setting the groups");
  if (setegid(ids.gid) != 0) return failed("setting the effective group");
  if (ids.uid != 0 && seteuid(ids.uid) != 0) return failed("setting the effective user");
  s.current = ids;
  return true;
}

std::string IdsText(const Ids& ids) {
  std::string user = UserName(ids.uid).value_or("");
  std::string group = GroupName(ids.gid).value_or("");
  return "user " + (user.empty() ? "" : user + " ") + "(uid " + std::to_string(ids.uid) + ") and group " +
         (group.empty() ? "" : group + " ") + "(gid " + std::to_string(ids.gid) + ")";
}

// The user and group "NAME[:GROUP]" names; none with *why set.
std::optional<Ids> LookUp(State& s, std::string_view who, std::string* why) {
  size_t colon = who.find(':');
  std::string user(who.substr(0, colon));
  std::optional<std::string> group_name;
  if (colon != std::string_view::npos) group_name = std::string(who.substr(colon + 1));
  std::vector<char> buf(16384);
  passwd pw{}, *found = nullptr;
  Ids ids;
  if (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    ids.uid = pw.pw_uid;
    ids.gid = pw.pw_gid;
  } else if (std::optional<unsigned long> n = Number(user); n && *n < UINT_MAX) {
    ids.uid = static_cast<uid_t>(*n);
    ids.gid = static_cast<gid_t>(*n);
    if (getpwuid_r(ids.uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) ids.gid = pw.pw_gid;
  } else {
    *why = "there is no user '" + user + "'";
    return std::nullopt;
  }
  if (group_name) {
    group gr{}, *gfound = nullptr;
    if (getgrnam_r(group_name->c_str(), &gr, buf.data(), buf.size(), &gfound) == 0 && gfound != nullptr) {
      ids.gid = gr.gr_gid;
    } else if (std::optional<unsigned long> n = Number(*group_name); n && *n < UINT_MAX) {
      ids.gid = static_cast<gid_t>(*n);
    } else {
      *why = "there is no group '" + *group_name + "'";
      return std::nullopt;
    }
  }
  ids.groups = GroupsOf(s, ids.uid, ids.gid);
  return ids;
}

// The host path of a DOS path, saying nothing: a path that does not map is
// said by the call that then uses it.
bool QuietHostPath(Host& on, std::string_view dos_path, std::string* host) {
  return on.MapPathFor(dos_path, "look up", host).ok();
}

std::string Absolute(const std::string& host) {
  if (!host.empty() && host[0] == '/') return host;
  std::vector<char> buf(PATH_MAX);
  if (getcwd(buf.data(), buf.size()) == nullptr) return host;
  std::string cwd(buf.data());
  if (host.empty() || host == ".") return cwd;
  return cwd + (cwd.back() == '/' ? "" : "/") + host;
}

// A directory root owns that others may change names in: a link or a file
// put there by them would be followed with root's rights.
bool OpenToOthers(const struct stat& st) {
  if (!S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) != 0) return false;
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

// "may be written by everyone", "may be written by group bbs (gid 100)".
std::string WrittenBy(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return "may be written by everyone";
  std::string name = GroupName(st.st_gid).value_or("");
  return "may be written by group " + (name.empty() ? "" : name + " ") + "(gid " + std::to_string(st.st_gid) + ")";
}

}  // namespace

Identity::Identity() : s_(std::make_unique<State>()) {
  State& st = *s_;
  st.root = geteuid() == 0;
  st.started.uid = geteuid();
  st.started.gid = getegid();
  int n = getgroups(0, nullptr);
  if (n > 0) {
    st.started.groups.resize(static_cast<size_t>(n));
    n = getgroups(n, st.started.groups.data());
    st.started.groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  st.current = st.started;
}

Identity::~Identity() {
  if (s_->root && s_->current != s_->started) StartedIdsAgain(*s_);
}

bool Identity::StartedAsRoot() const { return s_->root; }

bool Identity::BecomeRunUser(Host& on, std::string_view who, std::string_view dos_home, std::string* why) {
  State& s = *s_;
  std::optional<Ids> ids;
  if (!who.empty()) {
    ids = LookUp(s, who, why);
    if (!ids) return false;
    if (!s.root) {
      if (ids->uid != s.started.uid || ids->gid != s.started.gid) {
        *why = "only a run started as root can work as another user (this one runs as " + IdsText(s.started) + ")";
        return false;
      }
      return true;
    }
  } else {
    if (!s.root) return true;
    std::string host;
    struct stat st;
    if (!QuietHostPath(on, dos_home, &host) || stat(host.empty() ? "." : host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return true;
    // A home of the starter's own (root's and root's group): the run
    // keeps the ids it was started with, groups and all.
    if (st.st_uid == s.started.uid && st.st_gid == s.started.gid) {
      ids = s.started;
    } else {
      ids = Ids{st.st_uid, st.st_gid, GroupsOf(s, st.st_uid, st.st_gid)};
    }
  }
  if (!Become(s, *ids, why)) return false;
  s.run = *ids;
  return true;
}

namespace {

// What the way to a directory says about whom to work there as.
struct Way {
  std::string dir;  // the nearest directory on the way that exists
  struct stat st;   // that directory's, links followed
  std::optional<Ids> owner;
  std::string open_to_others, open_to_others_by;
  // Whether only root and one other user (the deepest owner) can change the
  // way: no link on it, nothing a group or everyone may rename. Then what is
  // chosen holds for the rest of the run.
  bool steady = true;
  bool all_seen = true;  // no look on the way failed
};

// False when no directory on the way exists.
bool LookAtWay(const std::string& host, Way* w) {
  *w = Way{};
  std::string dir = Absolute(host);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The nearest directory on the way that exists: a base made there, and
  // the directories made for it, are made in it.
  while (!(stat(dir.c_str(), &w->st) == 0 && S_ISDIR(w->st.st_mode))) {
    w->all_seen = false;
    w->steady = false;  // the base may make what is missing
    size_t cut = dir.rfind('/');
    if (cut == std::string::npos || dir == "/") return false;
    dir = cut == 0 ? "/" : dir.substr(0, cut);
  }
  // Whoever owns a directory or a link on the way decides what lies below
  // it, whatever is written there now; the deepest such owner counts.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    struct stat ls;
    if (lstat(part.c_str(), &ls) != 0) {
      w->all_seen = w->steady = false;
      continue;
    }
    if (!S_ISDIR(ls.st_mode) || OpenToOthers(ls) || (ls.st_uid != 0 && w->owner && w->owner->uid != ls.st_uid))
      w->steady = false;
    if (ls.st_uid != 0) {
      w->owner = Ids{ls.st_uid, ls.st_gid, {}};
    } else if (OpenToOthers(ls)) {
      w->open_to_others = part;
      w->open_to_others_by = WrittenBy(ls);
    }
  }
  if (w->st.st_uid != 0) {
    w->owner = Ids{w->st.st_uid, w->st.st_gid, {}};
  } else if (OpenToOthers(w->st) && !w->owner) {
    w->open_to_others = dir;
    w->open_to_others_by = WrittenBy(w->st);
  }
  w->dir = std::move(dir);
  return true;
}

}  // namespace

Status Identity::WorkInDirectory(Host& on, std::string_view dos_dir) {
  State& s = *s_;
  if (!s.root || !s.run || s.run->uid != 0) return 0;
  std::string why;
  // A directory is looked at once in a run, however many bases it holds,
  // where no one but root and the user chosen for it could change its way.
  if (auto known = s.chosen.find(dos_dir); known != s.chosen.end()) {
    if (!Become(s, known->second, &why)) {
      return Status(Failure{"work in", std::string(dos_dir), "", 5,
                          "cannot work as " + IdsText(known->second) + ": " + why, ""});
    }
    return 0;
  }
  // Looked at as whoever the last base was worked on as, as what a look
  // shows does not depend on who looks; where one look fails (which may be
  // that user's lack of rights), all again as the run's own user.
  std::string host;
  Way way;
  auto look = [&] {
    return QuietHostPath(on, dos_dir.empty() ? std::string_view(".") : dos_dir, &host) && LookAtWay(host, &way);
  };
  bool found = look();
  if ((!found || !way.all_seen) && s.current != *s.run) {
    if (!Become(s, *s.run, &why)) {
      return Status(Failure{"work in", std::string(dos_dir), "", 5, "cannot work as " + IdsText(*s.run) + ": " + why, ""});
    }
    found = look();
  }
  if (!found) return 0;  // opening it says why
  Ids ids;
  if (way.owner) {
    ids = *way.owner;
    ids.groups = GroupsOf(s, ids.uid, ids.gid);
  } else if (!way.open_to_others.empty()) {
    return Status(Failure{"work in", std::string(dos_dir), way.dir, 5,
                        "the directory " + way.open_to_others + " belongs to root and " + way.open_to_others_by,
                        "give the directory to the BBS's user, or name the user to work as with --user"});
  } else {
    ids = *s.run;
  }
  if (!Become(s, ids, &why)) {
    return Status(Failure{"work in", std::string(dos_dir), way.dir, 5, "cannot work as " + IdsText(ids) + ": " + why, ""});
  }
  if (way.steady) s.chosen.emplace(std::string(dos_dir), std::move(ids));
  return 0;
}

std::string Identity::WorkingAsText() const {
  const State& s = *s_;
  if (s.current.uid == s.started.uid && s.current.gid == s.started.gid) return std::string();
  return IdsText(s.current);
}

RootRights::RootRights() {
  uid_t real = 0, effective = 0, saved = 0;
  if (getresuid(&real, &effective, &saved) != 0 || effective == 0 || saved != 0) return;
  working_uid_ = effective;
  raised_ = seteuid(0) == 0;
}

RootRights::~RootRights() {
  if (!raised_) return;
  // Back to the user the run works as; failing that, nothing may go on.
  if (seteuid(static_cast<uid_t>(working_uid_)) != 0) std::abort();
}

}  // namespace quentox::host
