// Ending the process through its call record, with ExitProcess replaced by one that notes
// the code and returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/process_calls.h"

namespace {

std::vector<UINT> g_exitCodes;

void WINAPI NotingExitProcess(UINT exitCode) { g_exitCodes.push_back(exitCode); }

TEST(EndProcess, HandsTheCodeToTheRecordsExitProcessOnce) {
  ProcessCalls calls = SystemProcessCalls();
  calls.ExitProcess = NotingExitProcess;
  for (const std::uint32_t code : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    g_exitCodes.clear();
    EndProcess(calls, code);
    EXPECT_EQ(g_exitCodes, std::vector<UINT>{code});
  }
}

TEST(SystemProcessCalls, EndsWithTheSystemsExitProcess) {
  EXPECT_EQ(SystemProcessCalls().ExitProcess, &::ExitProcess);
}

}  // namespace
