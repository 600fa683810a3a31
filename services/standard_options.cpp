/*
 * Matches a lone argument against two fixed words, prints the answer and flushes stdout before
 * reporting it handled.
 */
#include "standard_options.h"

#include <cstdio>
#include <cstring>

#include "host_text.h"

namespace dos {

void PrintVersion(const char* name) {
  dos::PrintHostText(STDOUT_FILENO, "%s %s (Voskar TC)\n", name, VOSKAR_VERSION);
  std::fflush(stdout);
}

bool AnswerStandardOption(int argc, char** argv, const char* name, void (*print_help)()) {
  // argc counts the program name, so "prog --help x" gives 3 and is left to the caller.
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    print_help();
  } else if (std::strcmp(argv[1], "--version") == 0) {
    PrintVersion(name);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace dos
