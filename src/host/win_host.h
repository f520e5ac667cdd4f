// Inside the host layer on Windows: what its files share. Only the
// Windows files of the host layer include this (and so windows.h).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace quentox::host::win {

// Names, paths and the environment are bytes in the OEM code page above
// this layer: the code page in which the DOS programs beside this one (in
// the NT virtual DOS machine or an emulator) see the same names.
std::wstring Widen(std::string_view bytes);
std::string Narrow(std::wstring_view text);

// A host path as the Windows calls take it: backslashes, "" for the
// current directory, and long paths given the \\?\ form that lifts
// MAX_PATH.
std::wstring WidePath(const std::string& host_path);

// The system's words for an error, in English where the system has them,
// without the closing full stop.
std::string Words(unsigned long err);
// What the sysop can do about it, or "" where nothing helps.
const char* Hint(unsigned long err);

}  // namespace quentox::host::win
