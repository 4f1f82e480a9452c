/*
 * Binds the real ExitProcess and ends the process through whichever record is passed.
 */
#include "platform/process_calls.h"

const ProcessCalls& SystemProcessCalls() {
  static const ProcessCalls calls = {::ExitProcess};
  return calls;
}

void EndProcess(const ProcessCalls& calls, std::uint32_t exitCode) { calls.ExitProcess(exitCode); }
