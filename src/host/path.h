// Inside the host layer: a DOS path resolved to the host path to use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quentox::host {

struct ResolvedPath {
  std::string host;          // host path of the whole name
  std::string dir;           // host path of the directory holding the last
                             // component ("" = the current directory)
  bool null_device = false;  // the last component is "Nul" (any case)
};

// Resolves a DOS path component by component (see MapPath). 0, or 3 for a
// drive letter that is not mapped; with `what` (the operation that wanted
// the path, "open"), that failure is noted with its reason.
uint16_t Resolve(std::string_view dos_path, ResolvedPath* out, const char* what = nullptr);

// True when the host path names a directory ("" = the current directory).
bool IsDirectory(const std::string& host_path);

}  // namespace quentox::host

namespace quentox::host::detail {
// Forgets which notices were already given, so that a test can provoke one
// again. Not for the product.
void ResetNotices();
}  // namespace quentox::host::detail
