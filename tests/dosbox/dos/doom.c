/* DOOM stand-in: notes its arguments and says that it ran. */
#include "standin.h"

int main(int argc, char **argv) {
  LogCall("DOOM", argc, argv);
  printf("DOOM stand-in ran\n");
  return 0;
}
