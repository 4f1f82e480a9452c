// The poller's start of the program it measures, through a record of the Win32 calls it
// makes: the poller uses SystemStartCalls(); a test hands in a CreateProcessA that fails as
// Wine's does, and a clock whose readings it can tell apart.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

struct StartCalls {
  BOOL(WINAPI* CreateProcessA)(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                               LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                               LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                               LPPROCESS_INFORMATION processInformation);
  BOOL(WINAPI* QueryPerformanceCounter)(LARGE_INTEGER* count);
};

const StartCalls& SystemStartCalls();

struct ProgramStart {
  bool Started = false;
  int Attempts = 0;              // CreateProcessA calls made: 1, or 2 after Wine's start failure
  DWORD Error = ERROR_SUCCESS;   // of the last CreateProcessA, when none succeeded
  LARGE_INTEGER Clock = {};      // read just before the CreateProcessA that succeeded
  PROCESS_INFORMATION Process = {};  // when started, the caller's to close
};

// Starts `program` with no arguments. Wine, under load, can fail to make the process
// before any of it runs, and says so with ERROR_INTERNAL_ERROR; such a start is made once
// more, at once. Any other error is the program's or the caller's and is not retried.
ProgramStart StartProgram(const StartCalls& calls, const char* program);

// The poller's answer for the program `start` started: "<microseconds>\t<text of label 2>\n",
// after a line "second start\t1359" when Wine's start failure made it start it a second time.
std::string PollerAnswer(const ProgramStart& start, long long microseconds, const char* valueLine);
