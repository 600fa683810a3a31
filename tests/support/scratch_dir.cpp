/*
 * Makes a randomly named directory under /tmp, reads and writes whole files in it byte for byte,
 * and removes the tree when the object goes. The variant that is also the current directory enters
 * it once it is made and goes back before it is removed. Removing and going back ignore errors, as
 * they run in destructors.
 */
#include "scratch_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testsupport {

// "/tmp/VK" and six letters and digits, of this user's alone, as mkdtemp
// makes it, but on every system the tests run on (Windows too, under Wine).
ScratchDir::ScratchDir() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
    std::string name = "/tmp/VK";
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    std::error_code ec;
    // False without an error means the name is taken, so another is tried; an error such as a
    // missing /tmp would only come back, and ends the loop.
    if (fs::create_directory(name, ec)) {
      fs::permissions(name, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = name;
    } else if (ec) {
      break;
    }
  }
  if (path_.empty()) throw std::runtime_error("no scratch directory under /tmp");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void ScratchDir::Write(std::string_view name, std::string_view bytes) const {
  WriteFile(path_ / name, bytes);
}

std::string ScratchDir::Read(std::string_view name) const {
  return ReadFile(path_ / name);
}

bool ScratchDir::Exists(std::string_view name) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path_ / name, ec));
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  // directory_iterator gives the entries in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

// The base class has made the directory by now; old_ is read before the change, or there would be
// no way back.
ScratchCurrentDir::ScratchCurrentDir() : old_(fs::current_path()) {
  fs::current_path(Path());
}

ScratchCurrentDir::~ScratchCurrentDir() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testsupport
