// Environment, terminal and identity on Windows.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/identity.h"
#include "host/system.h"
#include "host/win_host.h"

namespace quentox::host {

std::optional<std::string> GetEnv(std::string_view name) {
  const std::wstring wname = win::Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Set and empty, or not set at all.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::Narrow(value);
    }
    value.resize(n);
  }
}

std::optional<char> CurrentDrive() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring path(n, L'\0');
  n = GetCurrentDirectoryW(n, path.data());
  if (n == 0 || n >= path.size()) return std::nullopt;
  std::wstring_view p(path.data(), n);
  if (p.rfind(L"\\\\?\\", 0) == 0) p.remove_prefix(4);  // the long form of a path
  if (p.size() < 2 || p[1] != L':') return std::nullopt;
  if (p[0] >= L'a' && p[0] <= L'z') return static_cast<char>(p[0] - L'a' + 'A');
  if (p[0] >= L'A' && p[0] <= L'Z') return static_cast<char>(p[0]);
  return std::nullopt;
}

bool StdoutIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

std::string CurrentUser() {
  wchar_t name[257];
  DWORD n = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &n) || n == 0) return std::string();
  return win::Narrow(std::wstring_view(name, n - 1));
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

}  // namespace

// Windows has no root that works as other users: every run works as the
// user who starts it, as a POSIX run not started by root does.
struct Identity::State {};

Identity::Identity() : s_(std::make_unique<State>()) {}
Identity::~Identity() = default;

bool Identity::StartedAsRoot() const { return false; }

bool Identity::BecomeRunUser(Host& host, std::string_view who, std::string_view dos_home, std::string* why) {
  (void)host;
  (void)dos_home;
  if (who.empty()) return true;
  // Windows names no group to run as: only the user part counts.
  std::string_view user = who.substr(0, who.find(':'));
  const std::string me = CurrentUser();
  if (!me.empty() && SameName(user, me)) return true;
  *why = "on Windows the program works as the user who starts it (this run is " +
         (me.empty() ? std::string("an unknown user") : me) + "); start it as " + std::string(user) + " instead";
  return false;
}

Status Identity::WorkInDirectory(Host& host, std::string_view dos_dir) {
  (void)host;
  (void)dos_dir;
  return 0;
}

std::string Identity::WorkingAsText() const { return std::string(); }

RootRights::RootRights() = default;
RootRights::~RootRights() = default;

}  // namespace quentox::host
