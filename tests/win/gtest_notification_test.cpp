// GoogleTest's start signal as gtest_notification.h makes it: a waiter blocks until it is
// notified, and the notification stays, so every later wait passes at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

namespace {

using testing::internal::Notification;

// How long a thread that is released may take to end, and how long one that must stay
// blocked is watched. The second is no state to wait for: on a busy machine a wait that
// fails to block may slip past it, but a wait that blocks never fails it.
constexpr DWORD kReleasedThreadBoundMs = 30000;
constexpr DWORD kBlockedWatchMs = 200;

struct Waiter {
  Notification* Signal;
  HANDLE AboutToWait;
};

DWORD WINAPI WaitTwice(LPVOID parameter) {
  // Read before blocking: a waiter the test gives up on outlives the test's frame.
  const Waiter waiter = *static_cast<const Waiter*>(parameter);
  ::SetEvent(waiter.AboutToWait);
  waiter.Signal->WaitForNotification();
  waiter.Signal->WaitForNotification();
  return 0;
}

TEST(GTestNotification, BlocksUntilNotifiedAndStaysNotified) {
  auto signal = std::make_unique<Notification>();
  const HANDLE aboutToWait = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(aboutToWait, nullptr);
  Waiter waiter = {signal.get(), aboutToWait};
  const HANDLE thread = ::CreateThread(nullptr, 0, WaitTwice, &waiter, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(::WaitForSingleObject(aboutToWait, kReleasedThreadBoundMs), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(thread, kBlockedWatchMs), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the waiter passed before the notification";
  signal->Notify();
  const DWORD ended = ::WaitForSingleObject(thread, kReleasedThreadBoundMs);
  EXPECT_EQ(ended, WAIT_OBJECT_0) << "the notified waiter is still blocked after " << kReleasedThreadBoundMs << " ms";
  // A thread still blocked keeps its signal and its event: they are left to the process's end.
  if (ended != WAIT_OBJECT_0) {
    static_cast<void>(signal.release());
    return;
  }
  signal->WaitForNotification();  // the controller too passes once notified
  ::CloseHandle(thread);
  ::CloseHandle(aboutToWait);
}

}  // namespace
