#include "bench/poller_start.h"

const StartCalls& SystemStartCalls() {
  static const StartCalls calls = {::CreateProcessA, ::QueryPerformanceCounter};
  return calls;
}

ProgramStart StartProgram(const StartCalls& calls, const char* program) {
  constexpr int kMostAttempts = 2;
  ProgramStart start;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  while (start.Attempts < kMostAttempts) {
    ++start.Attempts;
    // One quoted program path and no arguments: nothing of it is parsed as a second word.
    // Made anew for each start, as CreateProcess may write to the buffer it is given.
    std::string commandLine = std::string("\"") + program + "\"";
    // The clock of each start is read just before its CreateProcessA, so the time measured
    // is the one of the start that made the process, not the failed one's on top.
    calls.QueryPerformanceCounter(&start.Clock);
    if (calls.CreateProcessA(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &start.Process)) {
      start.Started = true;
      start.Error = ERROR_SUCCESS;
      return start;
    }
    start.Error = GetLastError();
    if (start.Error != ERROR_INTERNAL_ERROR) break;
  }
  return start;
}

std::string PollerAnswer(const ProgramStart& start, long long microseconds, const char* valueLine) {
  std::string answer = start.Attempts > 1 ? "second start\t" + std::to_string(ERROR_INTERNAL_ERROR) + "\n" : "";
  answer += std::to_string(microseconds) + "\t" + valueLine + "\n";
  return answer;
}
