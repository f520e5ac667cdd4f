// Fuzz support: the directory where a base target writes the files of one
// case. One per process (fuzzers may run side by side), in /dev/shm where
// the host has it, since a fuzzer writes its files thousands of times a
// second; removed when the process ends normally.
//
// The process directory is also drive Q: (QUENTOX_DRIVE_Q), so that a case
// can name its files by a DOS path, Q:\CASE, as well as by the host path.
//
// The same path serves every case: the host layer remembers the names it
// has given notices for, and a fresh name per case would grow that memory
// without end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace quentox::fuzz {

class Scratch {
 public:
  static Scratch& Get() {
    static Scratch scratch;
    return scratch;
  }

  // The case directory, emptied; a host path without a trailing separator.
  const std::string& Fresh() {
    std::error_code ec;
    std::filesystem::remove_all(case_, ec);
    std::filesystem::create_directory(case_, ec);
    if (ec) std::abort();
    return case_;
  }
  // The case directory as a DOS path on the mapped drive.
  static constexpr const char* kDosCase = "Q:\\CASE";

 private:
  Scratch() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "quentox-fuzz.XXXXXX").string();
#ifdef _WIN32
    tmpl.resize(tmpl.size() - 6);
    tmpl += std::to_string(std::random_device()() % 1000000000);
    if (!std::filesystem::create_directory(tmpl, ec)) std::abort();
    root_ = tmpl;
    _putenv_s("QUENTOX_DRIVE_Q", root_.c_str());
#else
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    setenv("QUENTOX_DRIVE_Q", root_.c_str(), 1);
#endif
    case_ = root_ + "/CASE";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string root_;
  std::string case_;
};

}  // namespace quentox::fuzz
