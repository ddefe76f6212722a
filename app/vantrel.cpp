// The door's entry point: installs the real platform and runs the program flow.
#include <cstdio>

int main() {
  std::puts("Vantrel");
  return 0;
}
