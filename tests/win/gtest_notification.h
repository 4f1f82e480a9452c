// GoogleTest's start signal for the threads of its own tests, for a compiler without
// std::mutex (mingw-w64's win32 thread model), which GoogleTest's version needs. Included
// ahead of every GoogleTest source; the tests here start no thread, so it only has to be
// right, not fast.
#pragma once

#include <atomic>

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }

  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {
      __builtin_ia32_pause();
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
