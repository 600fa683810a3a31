// The free race against kelpo's opening of DOOM.EXE: a racer swaps DOOM.EXE
// and a link to a file outside the DOOM directory (renameat2 with
// RENAME_EXCHANGE) as fast as it can while kelpo is run again and again. The
// file outside must never be written. Run by scripts/sweep.sh (as root, for a
// file outside that only root may write), not by ctest: it is long.
//
//   swap_race KELPO RUNS
//
// Prints what the runs came to; exit status 1 when the file outside changed.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "faults_support.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs kelpo on the table in dir, its output thrown away: its exit status.
int RunKelpo(const std::string& kelpo, const fs::path& dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(kelpo.c_str(), kelpo.c_str(), "KQ-18.STR", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: swap_race KELPO RUNS\n");
    return 2;
  }
  const std::string kelpo = fs::absolute(argv[1]).string();
  const int runs = std::atoi(argv[2]);
  char doom_template[] = "/tmp/VKRACEXXXXXX";
  char outside_template[] = "/tmp/VKVICTXXXXXX";
  if (::mkdtemp(doom_template) == nullptr || ::mkdtemp(outside_template) == nullptr) {
    std::perror("swap_race: mkdtemp");
    return 2;
  }
  const fs::path doom = doom_template, outside = outside_template;
  const std::string exe = faults::Doom12Exe();
  const fs::path secret = outside / "secret";
  Put(secret, exe);
  ::chmod(secret.c_str(), 0600);
  Put(doom / "KQ-18.STR", faults::Table({{100, "abc"}, {2000, "def"}}));
  Put(doom / "DOOM.EXE", exe);
  fs::create_symlink(secret, doom / "swap.lnk");

  pid_t racer = ::fork();
  if (racer == 0) {
    const std::string a = (doom / "DOOM.EXE").string(), b = (doom / "swap.lnk").string();
    for (;;) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  int applied = 0, refused = 0, other = 0;
  bool written = false;
  for (int i = 0; i < runs && !written; ++i) {
    int status = RunKelpo(kelpo, doom);
    if (status == 0)
      ++applied;
    else if (status == 1)
      ++refused;
    else
      ++other;
    written = Slurp(secret) != exe;
  }
  ::kill(racer, SIGKILL);
  ::waitpid(racer, nullptr, 0);
  std::printf(
      "swap race: %d runs, %d applied to DOOM.EXE, %d refused, %d other; "
      "the file outside %s\n",
      applied + refused + other, applied, refused, other, written ? "WAS WRITTEN" : "unchanged");
  fs::remove_all(doom);
  fs::remove_all(outside);
  return written ? 1 : 0;
}
