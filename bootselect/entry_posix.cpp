#include "main.h"

int main(int argc, char** argv) {
  return SkeldorMain(argc, argv);
}
