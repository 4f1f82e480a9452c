// Linked into every test program: a crash ends the process at once with the exception
// code. GoogleTest catches no SEH exceptions when built with MinGW, and under Wine an
// unhandled one starts winedbg, which waits for a user that ctest does not have.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::fflush(stdout);
  std::fprintf(stderr, "\nunhandled exception 0x%08lX in %s.%s\n", exception->ExceptionRecord->ExceptionCode,
               test != nullptr ? test->test_suite_name() : "(no test)", test != nullptr ? test->name() : "");
  std::fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;  // terminate without a debugger
}

const LPTOP_LEVEL_EXCEPTION_FILTER kPreviousFilter = ::SetUnhandledExceptionFilter(ReportCrash);

}  // namespace
