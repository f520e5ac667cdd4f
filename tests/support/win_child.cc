// Second processes for the tests on Windows: the holder program, and any
// built program run with its output captured (support/run_program.h).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/built_paths.h"
#include "support/descriptors.h"
#include "support/run_program.h"
#include "support/win_child.h"

namespace quentox::testing {

namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_OEMCP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as the C run-time of the child splits its command line.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

std::wstring CommandLine(const std::string& path, const std::vector<std::string>& args) {
  std::wstring line = Quoted(Wide(path));
  for (const std::string& a : args) line += L" " + Quoted(Wide(a));
  return line;
}

// A pipe whose one end (`child_end`: 0 read, 1 write) the child inherits.
bool Pipe(HANDLE ends[2], int child_end) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&ends[0], &ends[1], &sa, 0)) return false;
  SetHandleInformation(ends[1 - child_end], HANDLE_FLAG_INHERIT, 0);
  return true;
}

std::string Drain(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

HANDLE Start(const std::string& path, const std::vector<std::string>& args, HANDLE in, HANDLE out, HANDLE err,
             const std::vector<std::string>* env, const std::string& cwd, DWORD* pid) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  std::wstring line = CommandLine(path, args);
  std::wstring block;
  if (env != nullptr) {
    for (const std::string& e : *env) block += Wide(e) + L'\0';
    block += L'\0';
  }
  const std::wstring dir = Wide(cwd);
  PROCESS_INFORMATION pi = {};
  // Under Wine a start now and then fails while many start at once; the
  // program has not run then, so it is started again (a few times).
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       env != nullptr ? block.data() : nullptr, cwd.empty() ? nullptr : dir.c_str(), &si, &pi))
      break;
    if (attempt == 4) {
      std::fprintf(stderr, "cannot start %s: Windows error %lu\n", path.c_str(), GetLastError());
      return nullptr;
    }
    Sleep(100);
  }
  CloseHandle(pi.hThread);
  *pid = pi.dwProcessId;
  return pi.hProcess;
}

HANDLE NulInput() {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// Handle values are multiples of four, below 2^24; each one this process
// holds answers GetHandleInformation. (Wine does not count them for
// GetProcessHandleCount.)
size_t OpenHandleCount() {
  size_t n = 0;
  DWORD flags = 0;
  for (uintptr_t v = 4; v < (1u << 16); v += 4)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
  return n;
}

ProgramResult RunProgramIn(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& cwd, int limit_seconds) {
  ProgramResult r;
  HANDLE out[2], err[2];
  if (!Pipe(out, 1)) return r;
  if (!Pipe(err, 1)) {
    CloseHandle(out[0]);
    CloseHandle(out[1]);
    return r;
  }
  // Drive letters are real on Windows, and under Wine Z: is the host's
  // root: every drive the test does not map stands for a directory that
  // is not there, so that no run reaches beyond the test's own tree.
  std::vector<std::string> fenced = env;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string var = std::string("QUENTOX_DRIVE_") + letter + "=";
    bool mapped = false;
    for (const std::string& e : env) mapped |= e.rfind(var, 0) == 0;
    if (!mapped) fenced.push_back(var + "C:/quentox-test-no-drive-" + letter);
  }
  HANDLE in = NulInput();
  DWORD pid = 0;
  HANDLE process = Start(path, args, in, out[1], err[1], &fenced, cwd, &pid);
  CloseHandle(in);
  CloseHandle(out[1]);
  CloseHandle(err[1]);
  if (process == nullptr) {
    CloseHandle(out[0]);
    CloseHandle(err[0]);
    return r;
  }
  // Both pipes are drained together, so a child that fills one cannot block.
  std::thread err_reader([&] { r.err = Drain(err[0]); });
  std::thread out_reader([&] { r.out = Drain(out[0]); });
  if (WaitForSingleObject(process, limit_seconds > 0 ? static_cast<DWORD>(limit_seconds) * 1000 : INFINITE) ==
      WAIT_TIMEOUT) {
    r.timed_out = true;
    TerminateProcess(process, 137);
    WaitForSingleObject(process, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  CloseHandle(out[0]);
  CloseHandle(err[0]);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  r.exit_code = static_cast<int>(code);
  // Standard output and error are text streams on Windows, whose lines end
  // in CR LF; the tests read lines.
  for (std::string* text : {&r.out, &r.err})
    for (size_t at = 0; (at = text->find("\r\n", at)) != std::string::npos;) text->erase(at, 1);
  return r;
}

namespace win {

Child::Child(const std::vector<std::string>& args) {
  HANDLE go[2], ready[2];
  if (!Pipe(go, 0)) return;
  if (!Pipe(ready, 1)) {
    CloseHandle(go[0]);
    CloseHandle(go[1]);
    return;
  }
  DWORD pid = 0;
  HANDLE process = Start(BuiltHolder(), args, go[0], ready[1], GetStdHandle(STD_ERROR_HANDLE), nullptr, "", &pid);
  CloseHandle(go[0]);
  CloseHandle(ready[1]);
  go_ = go[1];
  if (process == nullptr) {
    CloseHandle(ready[0]);
    return;
  }
  process_ = process;
  pid_ = pid;
  char status = 'E';
  DWORD n = 0;
  if (!ReadFile(ready[0], &status, 1, &n, nullptr) || n != 1) status = 'E';
  CloseHandle(ready[0]);
  ok_ = status == 'H';
}

Child::~Child() { Stop(); }

void Child::Stop() {
  if (timer_ != nullptr) {
    WaitForSingleObject(timer_, INFINITE);
    CloseHandle(timer_);
    timer_ = nullptr;
  }
  if (go_ != nullptr) {
    CloseHandle(go_);
    go_ = nullptr;
  }
  if (process_ != nullptr) {
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
  }
}

namespace {
struct Release {
  HANDLE go;
  unsigned ms;
};
DWORD WINAPI ReleaseLater(void* arg) {
  Release* r = static_cast<Release*>(arg);
  Sleep(r->ms);
  char c = 'x';
  DWORD n = 0;
  WriteFile(r->go, &c, 1, &n, nullptr);
  delete r;
  return 0;
}
}  // namespace

void Child::StopAfter(unsigned ms) {
  if (go_ == nullptr || timer_ != nullptr) return;
  timer_ = CreateThread(nullptr, 0, ReleaseLater, new Release{go_, ms}, 0, nullptr);
}

int RunHolder(const std::vector<std::string>& args) {
  HANDLE in = NulInput();
  DWORD pid = 0;
  HANDLE process =
      Start(BuiltHolder(), args, in, GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE), nullptr, "", &pid);
  CloseHandle(in);
  if (process == nullptr) return -1;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

}  // namespace win

}  // namespace quentox::testing
