// An object for the stack-protector check's own test. A function with a local array is one
// -fstack-protector-strong guards, whatever the optimiser keeps: built with it, the object
// refers to the canary and its handler; built with -fno-stack-protector, to neither.
#include <cstddef>

void OsverFixtureFill(char* buffer, std::size_t size);

int OsverFixtureGuarded() {
  char buffer[64];
  OsverFixtureFill(buffer, sizeof buffer);
  return buffer[0];
}
