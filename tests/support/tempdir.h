// Test support: a temporary directory removed with its contents at the end
// of the test, and whole-file helpers on host paths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quentox::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxtest.XXXXXX").string();
#ifdef _WIN32
    // No mkdtemp: fresh names are tried until a directory of one is made.
    static std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int tries = 0;; ++tries) {
      std::string name = tmpl.substr(0, tmpl.size() - 6) + std::to_string(pick() % 1000000000);
      std::error_code ec;
      if (std::filesystem::create_directory(name, ec)) {
        // With forward slashes, as every Windows call takes them: the paths
        // the tests build read as on POSIX.
        path_ = std::filesystem::path(name).generic_string();
        break;
      }
      if (tries > 100) std::abort();
    }
#else
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = made;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path below the directory ("a/b" gives "<dir>/a/b").
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Whole blocks at a time: a character iterator is slow on the bases of
// tens of thousands of messages that some tests read back.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  constexpr size_t kChunk = 1 << 16;
  while (in) {
    size_t have = bytes.size();
    bytes.resize(have + kChunk);
    in.read(reinterpret_cast<char*>(bytes.data() + have), kChunk);
    bytes.resize(have + static_cast<size_t>(in.gcount()));
  }
  return bytes;
}

// The names in a directory (not below it).
inline std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quentox::testing
