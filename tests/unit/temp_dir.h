// A scratch directory under /tmp that is the current directory while it lives,
// with small helpers for host files in it. Its own name (8 letters and digits)
// is a valid DOS name, so tests can also reach it by an absolute DOS path.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace unit {

// A new directory "<prefix>" and six letters and digits, of this user's alone
// (as mkdtemp makes it, on every system the tests run on).
inline std::string MakeScratchDirectory(const std::string& prefix) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = prefix;
    for (int i = 0; i < 6; ++i) path += kChars[random() % (sizeof kChars - 1)];
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      return path;
    }
    if (ec) break;
  }
  throw std::runtime_error("no scratch directory under " + prefix);
}

class TempDir {
 public:
  TempDir() {
    path_ = MakeScratchDirectory("/tmp/VK");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // "/tmp/VKxxxxxx"
  const std::string& path() const { return path_; }
  // The last part of the path ("VKxxxxxx").
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }

 private:
  std::string path_;
  std::filesystem::path old_;
};

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace unit
