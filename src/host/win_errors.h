// Inside the host layer on Windows: Windows error codes to DOS codes.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace quentox::host {

// The one table from Windows errors (GetLastError) to DOS codes. Most
// Windows codes below 90 are the DOS codes themselves; the rest follow the
// POSIX table (DosError):
//   ERROR_FILE_NOT_FOUND                         2  (3 at kMissingDir)
//   ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE,
//   ERROR_INVALID_NAME, ERROR_BAD_PATHNAME,
//   ERROR_DIRECTORY, ERROR_FILENAME_EXCED_RANGE,
//   ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME        3
//   ERROR_TOO_MANY_OPEN_FILES                    4
//   ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
//   ERROR_LOCK_VIOLATION, ERROR_WRITE_PROTECT,
//   ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS,
//   ERROR_NETWORK_ACCESS_DENIED,
//   ERROR_CURRENT_DIRECTORY, ERROR_DELETE_PENDING 5  (a share mode or another
//                                                    program's lock refusing
//                                                    an open, read or write
//                                                    is the refusal the shared
//                                                    layer repeats)
//   ERROR_INVALID_HANDLE                         6
//   ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY   8
//   ERROR_NOT_READY                             21
//   ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL     39  (a write turns these into
//                                                    a short write instead)
//   ERROR_INVALID_PARAMETER, ERROR_NEGATIVE_SEEK 87
//   ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED  1
//   at kLock: ERROR_LOCK_VIOLATION, ERROR_IO_PENDING 33;
//             ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED 1
//   anything else                               31
uint16_t DosErrorOfWindows(unsigned long err, ErrSite site = ErrSite::kFile);

}  // namespace quentox::host
