// Host errors to DOS codes: the only place where an errno becomes a code.
#include <cerrno>

#include "host/host.h"

namespace quentox::host {

uint16_t DosError(int err, ErrSite site) {
  if (site == ErrSite::kLock) {
    // fcntl answers a conflicting lock with EACCES or EAGAIN, and a file
    // system without byte-range locks with EINVAL, ENOLCK or ENOTSUP.
    switch (err) {
      case EACCES:
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return 33;
      case EINVAL:
        return 1;
      default:
        break;
    }
  }
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return site == ErrSite::kMissingDir ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case ENOSPC:
#ifdef EDQUOT  // not on Windows
    case EDQUOT:
#endif
    case EFBIG:
      return 39;
    case EINVAL:
    case EOVERFLOW:
      return 87;
    case ENOLCK:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return 1;
    default:
      return 31;
  }
}

}  // namespace quentox::host
