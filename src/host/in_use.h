// Inside the host layer: which other processes have a file open, read from
// the host's own table of open files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace quentox::host {

// The processes other than this one that hold one of the files at these
// host paths open, or mapped into their memory (empty paths and names that
// do not exist are skipped). On Linux the table is /proc: every process's
// descriptors (/proc/PID/fd), and its mappings (/proc/PID/maps) where they
// can be read. Where /proc is missing, or hides some process's descriptors
// from this user (those of other users, for anyone but root), the answer
// is not known, and says why.
//
// /proc is read through once per run, not once per question: the answer
// comes from a table of the files each process held then, kept up to date
// by the opens the host reports in the directories of the files asked
// about (watched from before the table was read) and by reading again the
// processes the table names as holders. It is read whole again when a file
// asked about was opened by another process, or let go by one the table
// has holding it.
class OtherUsers {
 public:
  OtherUsers();
  ~OtherUsers();
  OtherUsers(const OtherUsers&) = delete;
  OtherUsers& operator=(const OtherUsers&) = delete;

  FileUsers Of(const std::vector<std::string>& host_paths);

  class Table;

 private:
  friend class OwnOpen;
  std::unique_ptr<Table> table_;
};

// Brackets one of this process's own opens of the file at a host path
// (made before the open, Done after it), so that the open the host reports
// is not taken for another process's.
class OwnOpen {
 public:
  OwnOpen(OtherUsers& users, std::string host_path);
  void Done(bool opened);

 private:
  OtherUsers& users_;
  std::string host_path_;
  int wd_ = -1;
};

}  // namespace quentox::host
