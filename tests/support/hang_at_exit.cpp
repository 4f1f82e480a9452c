// A library whose detach never returns: a program that loads it ends itself with its own
// code (ExitProcess) and then never leaves, as a program with a hanging detach would. The
// drivers must fail such a program, whatever its trace or its window says.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" __declspec(dllexport) int HangAtExitLoaded() { return 1; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    for (;;) ::Sleep(600000);
  }
  return TRUE;
}
