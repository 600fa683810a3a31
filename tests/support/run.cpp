/*
 * Starts a program as a child process, gathers what it writes and turns its end into one status
 * number. The argument and environment arrays, the pipes and the input are all ready before the
 * fork. The parent then reads both outputs until they end, and only after that waits for the
 * child. Staged programs go the same way, once their path is looked up.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "staged.h"

extern char** environ;

namespace testsupport {

namespace {

// An inherited entry that set_env names again is left out, so the old value does not stand beside
// the new one: with A=1 inherited and A=2 set, only A=2 is passed on. A name in both set_env and
// unset_env is still set, as set_env goes in last.
std::vector<std::string> Environment(const Process& p) {
  std::vector<std::string> entries;
  if (!p.clean_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      bool replaced = std::any_of(p.set_env.begin(), p.set_env.end(),
                                  [&](const auto& s) { return s.first == name; });
      bool dropped = std::find(p.unset_env.begin(), p.unset_env.end(), name) != p.unset_env.end();
      if (!replaced && !dropped) entries.push_back(entry);
    }
  }
  for (const auto& [name, value] : p.set_env) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

RunResult RunProcess(const Process& process) {
  std::vector<std::string> words = process.argv, entries = Environment(process);
  std::vector<char*> argv, envp;
  // The pointers lead into words and entries, which must stay alive and unchanged until execve.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = process.dir.string();

  // No input is /dev/null; some input, a pipe that holds it and then ends.
  int in[2], out[2], err[2];
  if (process.input.empty()) {
    in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    in[1] = -1;
  } else if (::pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (in[0] < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (in[1] >= 0) {
    if (::write(in[1], process.input.data(), process.input.size()) !=
        static_cast<ssize_t>(process.input.size()))
      throw std::runtime_error("the input does not fit in a pipe");
    ::close(in[1]);
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // When merged, nothing is written to the err pipe: its write ends close by themselves and
    // r.err stays empty.
    int to_err = process.merge_output ? out[1] : err[1];
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(to_err, 2) < 0 ||
        ::chdir(cwd.c_str()) != 0)
      ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  RunResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  // Both pipes are watched at once: a child that fills one while the parent waits on the other
  // would block for good.
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a closed pipe may report just POLLHUP, and the read
      // then gives 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll passes over a negative descriptor.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  // SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
  return r;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir) {
  Process p;
  p.argv = {staged::Program(program)};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.dir = dir;
  return RunProcess(p);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final line feed adds no empty line: "a", an empty line and "b" give three entries, and an
  // empty text gives none.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string CommandText(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const std::string& a : args) text += " " + a;
  return text;
}

}  // namespace testsupport
