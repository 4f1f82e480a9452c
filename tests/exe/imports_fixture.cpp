// A program for the import check's own test. Built with OSVER_LATER_CALL it imports a
// function Windows Vista added; without, only functions NT 5.2 exports.
#include <windows.h>

int main() {
#ifdef OSVER_LATER_CALL
  return static_cast<int>(GetTickCount64() & 1U);
#else
  return static_cast<int>(GetTickCount() & 1U);
#endif
}
