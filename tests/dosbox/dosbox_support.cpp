#include "dosbox_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "conversion.h"
#include "doom_versions.h"
#include "scratch_dir.h"
#include "staged.h"
#include "tmux_session.h"

namespace dosboxtest {

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t colon = rest.find(':', start);
    std::string dir = rest.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

std::string WhyNoDos() {
  if (OnPath("bcc").empty()) return "bcc is not installed (apt-get install bcc): no DOS programs";
  if (OnPath("dosbox").empty()) return "dosbox is not installed (apt-get install dosbox)";
  return {};
}

const std::string& DosProgram(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::string> built;
  static ptytest::ScratchDir dir;
  std::lock_guard<std::mutex> hold(lock);
  if (auto it = built.find(name); it != built.end()) return it->second;
  const std::string sources = std::string(VOSKAR_SOURCE_DIR) + "/tests/dosbox/dos";
  const fs::path image = dir / (name + ".com");
  Outcome bcc = RunCaptured(dir.Path(),
                            {OnPath("bcc"), "-ansi", "-Md", "-I" + sources, "-o", image.string(),
                             sources + "/" + name + ".c"},
                            {});
  if (bcc.status != 0 || !fs::exists(image))
    throw std::runtime_error("bcc could not compile " + name + ".c:\n" + bcc.output);
  return built[name] = ReadWhole(image);
}

std::string Installed(const std::string& program) {
  return staged::Program(program);
}

std::string PathWithInstalled() {
  const char* path = std::getenv("PATH");
  return std::string(VOSKAR_STAGE_BIN) + ":" + (path ? path : "");
}

Outcome RunCaptured(const fs::path& cwd, const std::vector<std::string>& argv, const Env& env) {
  testsupport::Process p;
  p.argv = argv;
  p.dir = cwd;
  p.merge_output = true;
  p.set_env = env.set;
  p.unset_env = env.unset;
  testsupport::RunResult r = testsupport::RunProcess(p);
  return {std::move(r.out), r.status, r.took};
}

Snapshot TakeSnapshot(const fs::path& dir) {
  Snapshot snap;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (e.is_directory()) {
      snap[name] = "<dir>";
      continue;
    }
    std::string content = ReadWhole(e.path());
    snap[name] = content.size() > 64 ? std::to_string(content.size()).insert(0, 1, '<') + " bytes>"
                                     : content;
  }
  return snap;
}

std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<int> ProcessesMentioning(const std::string& text) {
  std::vector<int> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename().string();
    if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::string cmdline;
    try {
      cmdline = ReadWhole(e.path() / "cmdline");
    } catch (const std::exception&) {
      continue;  // the process ended while we read (ESRCH)
    }
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(pid));
  }
  return found;
}

// DOS loads the first 64 kilobytes of a file without an EXE header and runs them.
std::string DoomExecutable() {
  std::string exe = DosProgram("doom");
  exe.resize(720000, '\0');
  auto put = [&](std::int64_t pos, std::string_view text) {
    exe.replace(static_cast<std::size_t>(pos - 1), text.size(), text);
  };
  put(doom::kCommonProbe.position, doom::kCommonProbe.word);
  put(doom::AnchorPosition, doom::AnchorText);
  return exe;
}

// A string table of one record at the first byte of DOOM 1.2's message
// texts: the conversion's text, or the bytes the executable had there.
constexpr std::int64_t kRecordAt = doom::kLoaderRelease.texts_first;
std::string OneRecordTable(const std::string& bytes) {
  return "Kelpo Ver1.0 String Table\r\n1\r\n##," + std::to_string(kRecordAt) + "," +
         std::to_string(bytes.size()) + "\r\n" + bytes + "\r\n";
}

void MakeDoomDirectory(const fs::path& dir) {
  auto write = [&](const std::string& name, std::string_view bytes) {
    testsupport::WriteFile(dir / name, bytes);
  };
  write("DOOM.EXE", DoomExecutable());
  // Room for the lumps of the DMGRAPH stand-in, one byte each.
  write("DOOM.WAD", std::string("IWAD") + std::string(36, '\0'));
  write("VOSKAR.TXT", "Voskar TC");
  // Each tool as a DOS program of tests/dosbox/dos/, named as its stand-in.
  for (const conversion::Tool& tool : conversion::kTools)
    write(tool.dos_name, DosProgram(tool.standin));
  // The conversion's files an installation needs, and DOOM 1.2's string
  // tables: one record that puts in a text and one that puts DOOM's back.
  for (const conversion::FileRow& row : conversion::kFileTable)
    if (row.install_need == conversion::kMustBePresent) write(row.name, "x");
  const conversion::ReleaseFiles* tables =
      conversion::FindReleaseFiles(doom::kLoaderRelease.version);
  write(tables->strings_in, OneRecordTable("VOSKAR"));
  write(tables->strings_out,
        OneRecordTable(DoomExecutable().substr(static_cast<std::size_t>(kRecordAt - 1), 6)));
}

}  // namespace dosboxtest
