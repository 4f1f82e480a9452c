// Measures start-to-ready of a program that opens osver's window: from just before the
// CreateProcessA that started it until the window of the started process holds all four labels.
//   ready_poller.exe [--hold SECONDS [--release FILE] [--ready FILE]] PROGRAM
// Prints its answer, "<microseconds>\t<text of label 2>" (and writes it to the --ready FILE,
// which a caller watching from outside waits for: it appears only once the window is ready),
// then, after holding the ready window idle for SECONDS (default 0) or until the --release
// FILE exists, whichever comes first, posts WM_CLOSE and waits for the program to end with
// exit code 0.
// Under load Wine can fail to make the process at all (CreateProcessA fails with error 1359,
// ERROR_INTERNAL_ERROR); on that error alone the program is started once more, the time is
// that of the second start, and the answer's first line says so:
//   second start<TAB>1359
//   <microseconds><TAB><text of label 2>
// Exit codes: 0 measured, 1 usage, 2 not started (by the second start either, after a first
// that failed with 1359), 3 never ready, 4 bad or missing exit, 5 the ready file not written.
//   ready_poller.exe --keep-desktop SECONDS
// Stays on the desktop for SECONDS: Wine ends its desktop process shortly after the last
// program on it leaves, and every start would then pay for a new one.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/poller_start.h"

namespace {

constexpr double kReadyTimeoutSeconds = 60.0;
constexpr DWORD kExitTimeoutMs = 30000;
constexpr unsigned kAllLabels = 0xF;  // control ids 0 to 3
constexpr DWORD kReleasePollMs = 100;

struct LabelSearch {
  unsigned Found = 0;
  HWND ValueLabel = nullptr;
};

BOOL CALLBACK NoteLabel(HWND child, LPARAM context) {
  auto* search = reinterpret_cast<LabelSearch*>(context);
  char className[16] = {};
  if (GetClassNameA(child, className, sizeof(className)) == 0 || lstrcmpiA(className, "Static") != 0) return TRUE;
  // The id is set just after creation, so a label counts once it carries its own number.
  const LONG_PTR id = GetWindowLongPtrA(child, GWLP_ID);
  if (id >= 0 && id <= 3) search->Found |= 1u << id;
  if (id == 2) search->ValueLabel = child;
  return TRUE;
}

// Only the window of the process just started counts, whatever else is on the desktop.
HWND ReadyWindow(DWORD processId, LabelSearch& search) {
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, window, "WindowClass_0", "Windows version")) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != processId) continue;
    search = {};
    EnumChildWindows(window, NoteLabel, reinterpret_cast<LPARAM>(&search));
    return search.Found == kAllLabels ? window : nullptr;
  }
  return nullptr;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int Usage() {
  std::fprintf(stderr,
               "usage: ready_poller.exe [--hold SECONDS [--release FILE] [--ready FILE]] PROGRAM"
               " | --keep-desktop SECONDS\n");
  return 1;
}

// Holds for at most `seconds`, less once `releaseFile` (when given) exists: the caller is
// done with the window, and a fixed hold would have to allow for a caller late on a busy machine.
void Hold(int seconds, const char* releaseFile) {
  const DWORD total = static_cast<DWORD>(seconds) * 1000;
  for (DWORD held = 0; held < total; held += kReleasePollMs) {
    if (releaseFile != nullptr && GetFileAttributesA(releaseFile) != INVALID_FILE_ATTRIBUTES) return;
    Sleep(kReleasePollMs);
  }
}

// Writes the answer to `readyFile` (when given) as well. Whatever else the caller reads from
// the poller's output, this file holds the poller's answer and nothing else.
bool NoteReady(const char* readyFile, const char* answer) {
  if (readyFile == nullptr) return true;
  std::FILE* file = std::fopen(readyFile, "w");
  if (file == nullptr) return false;
  const bool written = std::fputs(answer, file) >= 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--keep-desktop") == 0) {
    GetDesktopWindow();
    Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
    return 0;
  }
  int holdSeconds = 0;
  const char* releaseFile = nullptr;
  const char* readyFile = nullptr;
  int next = 1;
  if (next + 1 < argc && std::strcmp(argv[next], "--hold") == 0) {
    holdSeconds = std::atoi(argv[next + 1]);
    next += 2;
    if (next + 1 < argc && std::strcmp(argv[next], "--release") == 0) {
      releaseFile = argv[next + 1];
      next += 2;
    }
    if (next + 1 < argc && std::strcmp(argv[next], "--ready") == 0) {
      readyFile = argv[next + 1];
      next += 2;
    }
  }
  if (next + 1 != argc || holdSeconds < 0) return Usage();

  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  // Joins the desktop before the clock starts, so the first poll is not the poller's own start-up.
  FindWindowA("WindowClass_0", "Windows version");
  const ProgramStart started = StartProgram(SystemStartCalls(), argv[next]);
  if (started.Attempts > 1) {
    std::fprintf(stderr, "cannot start %s (error %lu, Wine's start failure); it is started once more\n", argv[next],
                 static_cast<unsigned long>(ERROR_INTERNAL_ERROR));
  }
  if (!started.Started) {
    std::fprintf(stderr, "cannot start %s (error %lu)%s\n", argv[next], started.Error,
                 started.Attempts > 1 ? " on its second start" : "");
    return 2;
  }
  const LARGE_INTEGER start = started.Clock;
  const PROCESS_INFORMATION process = started.Process;
  CloseHandle(process.hThread);

  // Tight on purpose: every poll is a round trip to the window server, which is the
  // resolution we want; the deadline keeps a program that never gets ready from hanging us.
  LabelSearch search;
  HWND window = nullptr;
  do {
    window = ReadyWindow(process.dwProcessId, search);
    QueryPerformanceCounter(&now);
  } while (window == nullptr && Seconds(start, now, frequency) < kReadyTimeoutSeconds &&
           WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT);
  if (window == nullptr) {
    std::fprintf(stderr, "%s: no window with four labels\n", argv[next]);
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return 3;
  }

  char valueLine[512] = {};
  GetWindowTextA(search.ValueLabel, valueLine, sizeof(valueLine));
  const std::string answer =
      PollerAnswer(started, static_cast<long long>(Seconds(start, now, frequency) * 1e6), valueLine);
  std::fputs(answer.c_str(), stdout);
  std::fflush(stdout);
  if (!NoteReady(readyFile, answer.c_str())) {
    std::fprintf(stderr, "cannot write the answer to %s\n", readyFile);
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return 5;
  }

  Hold(holdSeconds, releaseFile);
  PostMessageA(window, WM_CLOSE, 0, 0);
  DWORD exitCode = 1;
  const bool ended = WaitForSingleObject(process.hProcess, kExitTimeoutMs) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process.hProcess, &exitCode) && exitCode == 0;
  if (!ended) {
    std::fprintf(stderr, "%s: did not end with exit code 0 after WM_CLOSE (code %lu)\n", argv[next], exitCode);
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hProcess);
  return ended ? 0 : 4;
}
