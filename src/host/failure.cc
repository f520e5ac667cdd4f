/*
 * Picks the advice for an errno value and joins a failure's filled fields into one line of text.
 */
#include "host/failure.h"

#include <cerrno>

namespace quentox::host {

// Returns a string literal: never null, valid for the whole run, not to be freed.
const char* HintForErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "check the permissions";
    case EROFS:
      return "the file system is mounted read-only";
    case ENOSPC:
#ifdef EDQUOT  // not on Windows
    case EDQUOT:
#endif
      return "free some space on that disk";
    default:
      return "";
  }
}

std::string FailureText(const Failure& f) {
  std::string text = f.what + " " + f.dos_path;
  // A host path equal to the DOS path would only say the same twice.
  if (!f.host_path.empty() && f.host_path != f.dos_path) text += " (" + f.host_path + ")";
  if (!f.words.empty()) text += ": " + f.words;
  if (!f.hint.empty()) text += "; " + f.hint;
  return text;
}

}  // namespace quentox::host
