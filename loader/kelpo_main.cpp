// kelpo: the string-table loader.
#include "kelpo_main.h"

int main(int argc, char** argv) {
  return kelpo::KelpoMain(argc, argv);
}
