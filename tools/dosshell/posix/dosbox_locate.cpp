// Where DOSBox is on POSIX: the program VOSKAR_DOSBOX names, else "dosbox" on
// PATH (the distributions' package). Paths go to it as they are.
#include <sys/stat.h>
#include <unistd.h>

#include "dosbox_parts.h"
#include "host_path.h"

namespace dosshell::dosbox {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> FindDosBox() {
  std::string named = Setting("VOSKAR_DOSBOX");
  if (named.empty()) named = "dosbox";
  if (named.find('/') != std::string::npos) {
    if (IsExecutableFile(named)) return named;
    return std::nullopt;
  }
  for (const std::string& dir : PathDirectories()) {
    std::string path = dir + "/" + named;
    if (IsExecutableFile(path)) return path;
  }
  return std::nullopt;
}

const char* DosBoxInstallHint() {
  return "install the dosbox package";
}

std::vector<std::string> DosBoxOptions(const std::string&) {
  return {};
}

std::string DosBoxPathText(const fs::path& path) {
  return dos::HostPathText(path);
}

}  // namespace dosshell::dosbox
