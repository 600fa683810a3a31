#include "dosbox_support.h"

#include <fcntl.h>
#include <spawn.h>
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

#include "tmux_session.h"

extern char** environ;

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
  return std::string(VOSKAR_STAGE_BIN) + "/" + program;
}

std::string PathWithInstalled() {
  const char* path = std::getenv("PATH");
  return std::string(VOSKAR_STAGE_BIN) + ":" + (path ? path : "");
}

Outcome RunCaptured(const fs::path& cwd, const std::vector<std::string>& argv, const Env& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced =
        std::any_of(env.set.begin(), env.set.end(), [&](const auto& s) { return s.first == name; });
    bool dropped = std::find(env.unset.begin(), env.unset.end(), name) != env.unset.end();
    if (!replaced && !dropped) entries.push_back(entry);
  }
  for (const auto& [name, value] : env.set) entries.push_back(name + "=" + value);

  std::vector<std::string> words = argv;
  std::vector<char*> args, envp;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, out[1], STDERR_FILENO);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int err = posix_spawn(&pid, words[0].c_str(), &files, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  ::close(out[1]);
  Outcome result;
  if (err != 0) {
    ::close(out[0]);
    result.output = "cannot start " + words[0];
    return result;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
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

}  // namespace dosboxtest
