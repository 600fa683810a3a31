// A scratch directory under /tmp that is the current directory while it lives,
// with small helpers for host files in it. Its own name (8 letters and digits)
// is a valid DOS name, so tests can also reach it by an absolute DOS path.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace unit {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/VKXXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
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
