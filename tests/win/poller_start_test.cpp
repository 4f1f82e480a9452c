// The bench poller's start of the program it measures, with CreateProcessA replaced by one
// that fails with the errors a script gives it, and a clock whose every reading differs:
// which calls were made, how often, and which reading the measured time starts from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/poller_start.h"

namespace {

const HANDLE kProcess = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7100));
const HANDLE kThread = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7200));
constexpr DWORD kProcessId = 4242;
constexpr LONGLONG kClockStep = 1000;
const char* const kProgram = "Z:\\build\\windows\\osver.exe";

// One start: the error CreateProcessA fails with, or ERROR_SUCCESS for one that succeeds.
std::vector<DWORD> g_script;
std::size_t g_calls = 0;
LONGLONG g_clock = 0;
// Per CreateProcessA call: its program, its command line, and the clock's last reading.
std::vector<std::string> g_programs;
std::vector<std::string> g_commandLines;
std::vector<LONGLONG> g_clockAtCall;

BOOL WINAPI ScriptedCreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                                   LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA,
                                   LPPROCESS_INFORMATION processInformation) {
  g_programs.emplace_back(applicationName != nullptr ? applicationName : "(null)");
  g_commandLines.emplace_back(commandLine != nullptr ? commandLine : "(null)");
  g_clockAtCall.push_back(g_clock);
  // A script that runs out fails the start with an error no rule retries: a start past
  // the script's end shows as one call too many, not as a success.
  const DWORD error = g_calls < g_script.size() ? g_script[g_calls] : ERROR_INVALID_FUNCTION;
  ++g_calls;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  *processInformation = {kProcess, kThread, kProcessId, kProcessId + 1};
  return TRUE;
}

BOOL WINAPI SteppingClock(LARGE_INTEGER* count) {
  g_clock += kClockStep;
  count->QuadPart = g_clock;
  return TRUE;
}

ProgramStart StartScripted(const std::vector<DWORD>& script) {
  g_script = script;
  g_calls = 0;
  g_clock = 0;
  g_programs.clear();
  g_commandLines.clear();
  g_clockAtCall.clear();
  StartCalls calls = SystemStartCalls();
  calls.CreateProcessA = ScriptedCreateProcessA;
  calls.QueryPerformanceCounter = SteppingClock;
  return StartProgram(calls, kProgram);
}

struct StartCase {
  const char* Name;
  std::vector<DWORD> Script;
  bool Started;
  int Attempts;
  DWORD Error;  // the one left when no start succeeded
};

// Only Wine's start failure, 1359, is retried; its neighbours and the usual errors of a
// wrong path or a refused start are not. Never a third start.
const StartCase kStartCases[] = {
    {"started at once", {ERROR_SUCCESS}, true, 1, ERROR_SUCCESS},
    {"started after Wine's start failure", {ERROR_INTERNAL_ERROR, ERROR_SUCCESS}, true, 2, ERROR_SUCCESS},
    {"Wine's start failure twice", {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_SUCCESS}, false, 2,
     ERROR_INTERNAL_ERROR},
    {"Wine's start failure, then another error", {ERROR_INTERNAL_ERROR, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS}, false, 2,
     ERROR_FILE_NOT_FOUND},
    {"no such program", {ERROR_FILE_NOT_FOUND, ERROR_SUCCESS}, false, 1, ERROR_FILE_NOT_FOUND},
    {"access denied", {ERROR_ACCESS_DENIED, ERROR_SUCCESS}, false, 1, ERROR_ACCESS_DENIED},
    {"the error below Wine's start failure", {ERROR_INTERNAL_ERROR - 1, ERROR_SUCCESS}, false, 1,
     ERROR_INTERNAL_ERROR - 1},
    {"the error above Wine's start failure", {ERROR_INTERNAL_ERROR + 1, ERROR_SUCCESS}, false, 1,
     ERROR_INTERNAL_ERROR + 1},
};

TEST(PollerStart, RetriesWineStartFailureAloneAndOnce) {
  for (const StartCase& test : kStartCases) {
    SCOPED_TRACE(test.Name);
    const ProgramStart start = StartScripted(test.Script);
    EXPECT_EQ(start.Started, test.Started);
    EXPECT_EQ(start.Attempts, test.Attempts);
    EXPECT_EQ(g_calls, static_cast<std::size_t>(test.Attempts)) << "CreateProcessA calls";
    EXPECT_EQ(start.Error, test.Error);
    // Every start is of the same program, with the same one quoted word as its command line.
    EXPECT_EQ(g_programs, std::vector<std::string>(g_calls, kProgram));
    EXPECT_EQ(g_commandLines, std::vector<std::string>(g_calls, std::string("\"") + kProgram + "\""));
    if (test.Started) {
      EXPECT_EQ(start.Process.hProcess, kProcess);
      EXPECT_EQ(start.Process.hThread, kThread);
      EXPECT_EQ(start.Process.dwProcessId, kProcessId);
    }
  }
}

TEST(PollerStart, TimesFromJustBeforeTheStartThatSucceeded) {
  for (const std::vector<DWORD>& script :
       {std::vector<DWORD>{ERROR_SUCCESS}, std::vector<DWORD>{ERROR_INTERNAL_ERROR, ERROR_SUCCESS}}) {
    SCOPED_TRACE(script.size());
    const ProgramStart start = StartScripted(script);
    ASSERT_TRUE(start.Started);
    // One reading before each start, none between it and its CreateProcessA: the time
    // starts from the last reading before the start that made the process.
    std::vector<LONGLONG> readings;
    for (std::size_t call = 1; call <= script.size(); ++call) readings.push_back(static_cast<LONGLONG>(call) * kClockStep);
    EXPECT_EQ(g_clockAtCall, readings);
    EXPECT_EQ(start.Clock.QuadPart, static_cast<LONGLONG>(script.size()) * kClockStep);
    EXPECT_EQ(g_clock, start.Clock.QuadPart) << "the clock was read after the start that succeeded";
  }
}

TEST(PollerAnswer, MarksASecondStartOnTheLineBeforeTheTime) {
  const char* const value = "Microsoft Windows 7 6.1.7601";
  EXPECT_EQ(PollerAnswer(StartScripted({ERROR_SUCCESS}), 135612, value), "135612\tMicrosoft Windows 7 6.1.7601\n");
  EXPECT_EQ(PollerAnswer(StartScripted({ERROR_INTERNAL_ERROR, ERROR_SUCCESS}), 135612, value),
            "second start\t1359\n135612\tMicrosoft Windows 7 6.1.7601\n");
}

}  // namespace
