// Scratch directories for the tests: made fresh under /tmp, removed with
// everything in them at the end of their life. The directory's own name
// (8 letters and digits) is a valid DOS name, so a test can also reach it by
// an absolute DOS path. File names are the host's, taken as they stand.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // "/tmp/VKxxxxxx"
  const fs::path& Path() const { return path_; }
  // The last part of the path ("VKxxxxxx").
  std::string Name() const { return path_.filename().string(); }
  fs::path operator/(std::string_view name) const { return path_ / name; }

  // Throw std::runtime_error when the file cannot be written or read.
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  // An entry of that name, of any kind (a dangling link counts).
  bool Exists(std::string_view name) const;
  // The names of the entries, sorted.
  std::vector<std::string> Names() const;

 private:
  fs::path path_;
};

// A scratch directory that is the current directory while it lives.
class ScratchCurrentDir : public ScratchDir {
 public:
  ScratchCurrentDir();
  ~ScratchCurrentDir();

 private:
  fs::path old_;
};

// A whole host file; std::runtime_error when it cannot be written or read.
void WriteFile(const fs::path& path, std::string_view bytes);
std::string ReadFile(const fs::path& path);

}  // namespace testsupport
