// GoogleTest's start signal for the threads of its own tests, for a compiler without
// std::mutex (mingw-w64's win32 thread model), which GoogleTest's version needs. Included
// ahead of every GoogleTest source. Like GoogleTest's, a waiter blocks until notified; a
// manual-reset event stays signalled, so a waiter that comes after the notification passes
// at once.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>

namespace testing::internal {

class Notification {
 public:
  Notification() : event_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() {
    if (event_ != nullptr) ::CloseHandle(event_);
  }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { ::SetEvent(event_); }

  // A wait that cannot block (no event, a failed wait) would start the thread before it
  // was told to, so it ends the process instead.
  void WaitForNotification() {
    if (::WaitForSingleObject(event_, INFINITE) != WAIT_OBJECT_0) std::abort();
  }

 private:
  HANDLE event_;
};

}  // namespace testing::internal
