// Stands in for an outside program: prints which file ran (its directory's
// name and its own) and its arguments, one line; with DOSSHELL_PROBE_STDIN set
// it also prints what was left on its standard input.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  char real[PATH_MAX];
  std::filesystem::path self = ::realpath(argv[0], real) ? real : argv[0];
  std::string out =
      "ran " + self.parent_path().filename().string() + "/" + self.filename().string();
  for (int i = 1; i < argc; ++i) out += std::string(" [") + argv[i] + "]";
  out += "\n";
  if (std::getenv("DOSSHELL_PROBE_STDIN")) {
    std::string input;
    char buf[256];
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0)
      input.append(buf, static_cast<std::size_t>(n));
    out += "stdin [" + input + "]\n";
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}
