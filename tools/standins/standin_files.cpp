#include "standin_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dos_names.h"
#include "host_file.h"
#include "host_path.h"
#include "host_text.h"
#include "own_console.h"
#include "run_errors.h"
#include "whole_file.h"

namespace standin {

namespace {

// Directories "A" and "B" with the name "C.GIF" give "A\B\C.GIF", with a leading backslash if the
// path is absolute.
std::string DisplayName(const dos::DosPath& path) {
  std::string out = path.absolute ? "\\" : "";
  for (const std::string& dir : path.dirs) out += dir + "\\";
  return out + path.name;
}

std::string Reason(int err) {
  return std::strerror(err);
}

}  // namespace

NamedFile ResolveName(std::string_view dos_name, bool must_exist) {
  NamedFile file;
  try {
    // Both calls stand inside the try because a RunTimeFault from them has to become a ToolError
    // that quotes the name as the user typed it.
    file.dos_name = DisplayName(dos::ParseDosPath(dos_name, false));
    dos::HostFile host = dos::ResolveFile(dos_name);
    file.host_path = host.path;
    file.exists = host.exists;
  } catch (const dos::RunTimeFault& fault) {
    throw ToolError("cannot use the file name '" + std::string(dos_name) + "': " + fault.what());
  }
  struct stat link {};
  std::error_code ec;
  // stat follows links, so ENOENT for an entry that was just found suggests a link without a
  // target; symlink_status looks at the link itself to confirm it. With must_exist set, such a
  // link then ends in "not found" below.
  if (file.exists && ::stat(file.host_path.c_str(), &link) != 0 && errno == ENOENT &&
      std::filesystem::is_symlink(
          std::filesystem::symlink_status(dos::HostPath(file.host_path), ec)))
    file.exists = false;  // a dangling link: a name to write, not a file to read
  if (file.exists) {
    struct stat st {};
    if (::stat(file.host_path.c_str(), &st) != 0)
      throw ToolError("cannot examine " + file.dos_name + ": " + Reason(errno));
    if (!S_ISREG(st.st_mode)) throw ToolError(file.dos_name + " is not a normal file");
  } else if (must_exist) {
    throw ToolError(file.dos_name + " not found");
  }
  return file;
}

std::string ReadDosFile(const NamedFile& file) {
  // Read through a link, what another file holds (one outside the directory,
  // or another user's) would end up in what the tool writes: a link at an
  // input is refused, as the installer refuses it. The file is opened once,
  // not following a link, and read through that opening.
  const std::string refusal = file.dos_name + " is a link: will not read the file it leads to";
  int fd = dos::OpenNotFollowing(file.host_path, O_RDONLY);
  if (fd < 0 && errno == ELOOP) throw ToolError(refusal);
  if (fd < 0) throw ToolError("cannot open " + file.dos_name + ": " + Reason(errno));
  if (dos::OpenFileLinked(fd)) {
    ::close(fd);
    throw ToolError(refusal);
  }
  dos::WholeRead read = dos::ReadWholeOpenFile(fd);
  ::close(fd);
  if (read.error != 0) throw ToolError("cannot read " + file.dos_name);
  return std::move(read.bytes);
}

void ReplaceFile(const NamedFile& file, std::string_view bytes, bool executable) {
  if (int err = dos::WriteWholeFile(file.host_path, bytes, executable))
    throw ToolError("cannot write " + file.dos_name + ": " + Reason(err));
}

bool SameFile(const NamedFile& a, const NamedFile& b) {
  return dos::SameHostFile(a.host_path, b.host_path);
}

int RunTool(const char* title, int (*tool)(int argc, char** argv), int argc, char** argv) {
  dos::ConsoleHeldAtEnd hold;
  try {
    return tool(argc, argv);
  } catch (const ToolError& error) {
    dos::PrintHostText(STDERR_FILENO, "%s: %s\n", title, error.what());
  } catch (const dos::RunTimeFault& fault) {
    dos::PrintHostText(STDERR_FILENO, "%s: %s\n", title, fault.what());
  } catch (const std::exception& e) {
    dos::PrintHostText(STDERR_FILENO, "%s: %s\n", title, e.what());
  }
  return 1;
}

}  // namespace standin
