// Inside the host layer: DOS paths resolved to host paths.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs.h"

namespace quentox::host {

// Resolves a DOS path component by component (see MapPath). 0, or 3 for a
// drive that is not mapped or mapped to a missing directory, or a name DOS
// cannot hold; with `what` (the operation that wanted the path, "open"),
// that failure is noted with its reason.
uint16_t Resolve(std::string_view dos_path, ResolvedPath* out, const char* what = nullptr);

// Resolve for a name that only this program makes (a pack's commit record and
// new files): its last component is looked for under the spelling this
// program gives it when the kept listing lacks it. `found`: whether it is
// there.
uint16_t ResolveOwn(std::string_view dos_path, ResolvedPath* out, bool* found);

// Keeps the kept directory listings true when this process makes or removes
// a name (the resolved path of it).
void NoteNameMade(const ResolvedPath& p);
void NoteNameRemoved(const ResolvedPath& p);
// Brackets a change this process makes to the names in a host directory
// (`done`: it succeeded and was noted with the calls above), so that a
// listing known to be current stays known current across it.
void BeforeNameChange(const std::string& host_dir);
void AfterNameChange(const std::string& host_dir, bool done);

// Forgets every kept directory listing (the file system in use changed).
void ForgetListings();

// See host.h.
std::vector<std::string> ResolveFileSet(std::string_view dir, std::span<const std::string_view> names,
                                        size_t required);
// See HoldsNoneOf in host.h.
bool KnownToLack(std::string_view dir, std::span<const std::string_view> names);

}  // namespace quentox::host

namespace quentox::host::detail {
// Forgets which notices were already given and every kept listing, so that
// a test can provoke a notice again. Not for the product.
void ResetNotices();
}  // namespace quentox::host::detail
