// The Win32 call that ends the process, as a record of plain function pointers like the
// others: the program uses SystemProcessCalls(); tests hand in a copy with the call replaced.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

struct ProcessCalls {
  void(WINAPI* ExitProcess)(UINT exitCode);
};

const ProcessCalls& SystemProcessCalls();

// Ends the process with `exitCode` through `calls`. With the system's call it does not
// return; it returns only when a test's replacement does.
void EndProcess(const ProcessCalls& calls, std::uint32_t exitCode);
