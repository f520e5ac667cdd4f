// Windows errors to DOS codes, the system's words for them, and the text
// conversions of the Windows host.
#include "host/win_errors.h"

#include "host/win_host.h"

namespace quentox::host {

uint16_t DosErrorOfWindows(unsigned long err, ErrSite site) {
  // Locking calls get their own answers first: ERROR_LOCK_VIOLATION gives 33 here but 5 from the
  // table below. An error this switch does not list falls through to that table.
  if (site == ErrSite::kLock) {
    switch (err) {
      case ERROR_LOCK_VIOLATION:
      case ERROR_IO_PENDING:
        return 33;
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED:
        return 1;
      default:
        break;
    }
  }
  switch (err) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
      return site == ErrSite::kMissingDir ? 3 : 2;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return 3;
    case ERROR_TOO_MANY_OPEN_FILES:
      return 4;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DELETE_PENDING:
      return 5;
    case ERROR_INVALID_HANDLE:
      return 6;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return 8;
    case ERROR_NOT_READY:
      return 21;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return 39;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return 87;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return 1;
    // An unlisted error must still come out nonzero, since 0 means success.
    default:
      return 31;
  }
}

namespace win {

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so n counts no terminator. Empty input returns early because
// the system call rejects a zero length; a failed conversion also gives an empty string.
std::wstring Widen(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// Measures and fills as Widen does, but can lose text: a character the OEM code page lacks is
// replaced without notice, so the result may not widen back to the same name.
std::string Narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WidePath(const std::string& host_path) {
  std::wstring w = Widen(host_path.empty() ? std::string_view(".") : std::string_view(host_path));
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  // Below MAX_PATH (less the room CreateDirectory keeps for an 8.3 name)
  // the plain form works everywhere; above it only the \\?\ form of the
  // whole path, which takes no "." or ".." and no relative path.
  if (w.size() < 248 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  // With no buffer the call returns the size including the terminating null; the second call
  // returns the length without it, so the resize below cuts the null off.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  // A share's path needs the UNC form: \\srv\dir\f becomes \\?\UNC\srv\dir\f, its two leading
  // backslashes dropped, while C:\dir\f becomes \\?\C:\dir\f.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string Words(unsigned long err) {
  wchar_t* text = nullptr;
  // No arguments are passed for inserts, so a message containing %1 must keep it as text.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Without a US English message, language 0 lets the system choose one.
  if (n == 0) n = FormatMessageW(flags, nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (n != 0 && text != nullptr) words = Narrow(std::wstring_view(text, n));
  // FormatMessageW allocated this buffer, so it is released here, after Narrow has copied the
  // text.
  if (text != nullptr) LocalFree(text);
  // Callers set the words inside longer text, so "Access is denied.\r\n" is cut to "Access is
  // denied".
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  if (words.empty()) words = "Windows error " + std::to_string(err);
  return words;
}

// Gives a string literal, which the caller must not free; without advice it is empty, never null.
const char* Hint(unsigned long err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return "check the permissions";
    case ERROR_SHARING_VIOLATION:
      return "another program has it open in a mode that shuts this one out";
    case ERROR_LOCK_VIOLATION:
      return "another program holds a lock on that part of the file";
    case ERROR_WRITE_PROTECT:
      return "the disk is write-protected";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "free some space on that disk";
    default:
      return "";
  }
}

}  // namespace win

}  // namespace quentox::host
