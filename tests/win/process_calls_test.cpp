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
  // A nonzero code first: an EndProcess that bypassed the record would end this test
  // program with it, and so fail the run.
  for (const std::uint32_t code : {7u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    g_exitCodes.clear();
    EndProcess(calls, code);
    EXPECT_EQ(g_exitCodes, std::vector<UINT>{code});
  }
}

}  // namespace
