// Who the program works as. Started by root (a nightly job from root's
// crontab), it works as the BBS's own user: what it makes belongs to the
// BBS, and no link or planted file in the tree can make it read or write
// what that user could not. Only the effective ids change (with the
// supplementary groups); root stays the saved set-user-ID, so that the look
// at other processes (host/in_use.h) can take root's rights again for
// itself, and so that a base in a directory of another user can be worked
// on as that user. Started by anyone else, the program works as it was
// started and changes nothing here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/status.h"

namespace quentox::host {

class Host;

// Who the run works as: the ids it was started with (read when this is
// made), the user chosen for the run, the ids in effect and what was chosen
// for the directories worked in. The process has one set of ids, so a run
// has one of these, shared by its Host and the hosts built from it; its end
// gives the process back the ids it was started with. The calls below on
// a Host go to it; `host` resolves the DOS paths.
class Identity {
 public:
  Identity();
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  // Whether the program was started with root's effective user id (read
  // when this was made, which is before any change).
  bool StartedAsRoot() const;

  // Chooses the user the run works as, and becomes it: the user `who` names
  // ("NAME" or "NAME:GROUP", names or numbers; without GROUP the user's own
  // group), or, with an empty `who`, the owner and group of the directory
  // the DOS path `dos_home` names (the BBS home directory), each with the
  // user's supplementary groups. Not started as root, nothing changes; a
  // `who` that names someone other than the one running is refused. False
  // with *why set when the user is unknown, refused, or cannot be become. A
  // home directory that cannot be found changes nothing: reading the
  // configuration there then says why.
  bool BecomeRunUser(Host& host, std::string_view who, std::string_view dos_home, std::string* why);

  // Before a base in the DOS directory `dos_dir` is worked on (its files
  // opened, made, or the directory itself made): where the run works as
  // root, becomes the owner of that directory (the nearest one on its way
  // that exists, with its group), or of any directory or link on the way to
  // it that belongs to another user, the deepest one; root's own directories
  // are worked on as root. A directory that belongs to root but may be
  // written by another group or by everyone (and is not sticky) is refused:
  // 5, with the failure's account (host/failure.h). Where the run works as
  // another user, nothing changes. 0, or the code.
  Status WorkInDirectory(Host& host, std::string_view dos_dir);

  // "user bbs (uid 1000) and group bbs (gid 1000)" when the program works as
  // another user or group than it was started as; empty when it does not.
  std::string WorkingAsText() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// Root's rights for its lifetime, where the program was started as root
// (root is the saved set-user-ID while it works as another user): for the
// look at other processes only, which touches nothing of the tree.
class RootRights {
 public:
  RootRights();
  ~RootRights();
  RootRights(const RootRights&) = delete;
  RootRights& operator=(const RootRights&) = delete;

 private:
  bool raised_ = false;
  unsigned working_uid_ = 0;
};

}  // namespace quentox::host
