// corvenzo: the desktop mail application.

#include "corvenzo/startup/main.hpp"

int main(int argc, char** argv) {
  return corvenzo::main(argc, argv);
}
