#include "voskar.h"

int main(int argc, char** argv) {
  return dos::RunProgram(argc, argv, "VOSKAR", voskar::Voskar);
}
