/*
 * Runs programs with their output captured, and reads directories and /proc into strings, vectors
 * and maps that a test can compare or search. Nothing is kept between calls: each function takes
 * what it needs as arguments or from the environment and returns a fresh value. RunCaptured hands
 * its work to testsupport::RunProcess.
 */
#include "dosbox_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "staged.h"

namespace dosboxtest {

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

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
    // Up to 64 bytes the content itself is kept; above that only the size, so 100 bytes become
    // "100", then "<100", then "<100 bytes>".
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
    // Skips entries such as "self"; stoi below needs a name made of digits.
    if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::string cmdline;
    try {
      cmdline = ReadWhole(e.path() / "cmdline");
    } catch (const std::exception&) {
      continue;  // the process ended while we read (ESRCH)
    }
    // The kernel ends each argument with a NUL byte; as blanks they let text span two arguments.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(pid));
  }
  return found;
}

}  // namespace dosboxtest
