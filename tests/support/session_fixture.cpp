// Stands in for a test program in the checks of tests/support/wine_run.py: it writes a
// GoogleTest report of one passed test where --gtest_output names one, may leave a
// process of its own running in the Wine session, and ends with the exit code it is given.
//   session_fixture [--exit=CODE] [--leave-running] [--hang-at-exit] [--report=KIND]
//                   [--hold-until=PATH] [--gtest_filter=F] --gtest_output=xml:PATH
//   session_fixture --linger      the process left running: it sleeps, 600 s at most. The
//                                 argument is its mark: a check tells it so from the
//                                 program that started it, which has the same name.
// --hang-at-exit: the program returns its code and then never leaves, as one whose static
// destructor hangs would: a handler of the runtime's exit sleeps.
// --report=KIND: what is written where --gtest_output says: "passed" (the default) a report
// of one passed test, "no-test" one of a run that ran no test at all, "torn" the start of a
// report only, as a process that ended while GoogleTest wrote it leaves, "none" nothing.
// --hold-until=PATH: nothing is done before the file PATH exists (a Windows path), so that a
// check can attach to the process first; after kLingerMs the program fails instead.
// Where OSVER_FIXTURE_DONE names a file, it is made as the last step before the exit, so
// that a check can time what follows the program's end.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Far past any bound of the drivers: a session that is not ended shows as still running,
// and a process that every clean-up missed still goes by itself.
constexpr DWORD kLingerMs = 600000;

void HangAtExit() {
  for (;;) ::Sleep(kLingerMs);
}

bool StartLingering() {
  char self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::string commandLine = std::string("\"") + self + "\" --linger";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Detached: nothing of the caller's console or process group ties it to the caller.
  if (::CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                       &startup, &process) == FALSE) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

// Whether file `path` came within kLingerMs.
bool AwaitFile(const char* path) {
  constexpr DWORD kPollMs = 20;
  for (DWORD waited = 0; waited < kLingerMs; waited += kPollMs) {
    if (::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(kPollMs);
  }
  return false;
}

bool WriteFileText(const char* path, const char* text) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  const bool written = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  bool leaveRunning = false;
  const char* reportKind = "passed";
  const char* holdUntil = nullptr;
  const char* report = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--linger") == 0) {
      ::Sleep(kLingerMs);
      return 0;
    }
    if (std::strncmp(argument, "--exit=", 7) == 0) {
      exitCode = std::atoi(argument + 7);
    } else if (std::strcmp(argument, "--leave-running") == 0) {
      leaveRunning = true;
    } else if (std::strcmp(argument, "--hang-at-exit") == 0) {
      std::atexit(HangAtExit);
    } else if (std::strncmp(argument, "--report=", 9) == 0) {
      reportKind = argument + 9;
    } else if (std::strncmp(argument, "--hold-until=", 13) == 0) {
      holdUntil = argument + 13;
    } else if (std::strncmp(argument, "--gtest_filter=", 15) == 0) {
      // Its one test runs whatever the filter: the driver must see what the filter missed.
    } else if (std::strncmp(argument, "--gtest_output=xml:", 19) == 0) {
      report = argument + 19;
    } else {
      std::fprintf(stderr, "session_fixture: unknown argument %s\n", argument);
      return 2;
    }
  }
  if (holdUntil != nullptr && !AwaitFile(holdUntil)) {
    std::fprintf(stderr, "session_fixture: %s did not come within %lu s\n", holdUntil, kLingerMs / 1000);
    return 2;
  }
  if (leaveRunning && !StartLingering()) {
    std::fprintf(stderr, "session_fixture: could not start the lingering process (error %lu)\n", ::GetLastError());
    return 2;
  }
  const char* text = nullptr;
  if (std::strcmp(reportKind, "passed") == 0) {
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites tests=\"1\" failures=\"0\" disabled=\"0\" errors=\"0\" name=\"AllTests\">\n"
           "  <testsuite name=\"Fixture\" tests=\"1\" failures=\"0\" disabled=\"0\" errors=\"0\">\n"
           "    <testcase name=\"Passes\" status=\"run\" result=\"completed\" classname=\"Fixture\" />\n"
           "  </testsuite>\n"
           "</testsuites>\n";
  } else if (std::strcmp(reportKind, "no-test") == 0) {
    // What GoogleTest writes when nothing was left to run.
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites tests=\"0\" failures=\"0\" disabled=\"0\" errors=\"0\" name=\"AllTests\">\n"
           "</testsuites>\n";
  } else if (std::strcmp(reportKind, "torn") == 0) {
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites tests=\"1\" failures=\"0\" disabled=\"0\" errors=\"0\" name=\"AllTests\">\n"
           "  <testsuite name=\"Fixture\" tests=\"1\" failures=\"0\" disa";
  } else if (std::strcmp(reportKind, "none") != 0) {
    std::fprintf(stderr, "session_fixture: unknown report %s\n", reportKind);
    return 2;
  }
  if (report != nullptr && text != nullptr && !WriteFileText(report, text)) {
    std::fprintf(stderr, "session_fixture: could not write the report %s\n", report);
    return 2;
  }
  std::printf("session_fixture: %s; exit code %d\n",
              report != nullptr && text != nullptr ? "the report is written" : "no report is written", exitCode);
  std::fflush(stdout);
  const char* done = std::getenv("OSVER_FIXTURE_DONE");
  if (done != nullptr && !WriteFileText(done, "done\n")) {
    std::fprintf(stderr, "session_fixture: could not write %s\n", done);
    return 2;
  }
  return exitCode;
}
