// GoogleTest's Notification (the start signal of its own thread helpers) on slim locks. Its
// built-in one needs std::mutex and std::condition_variable, which this compiler's win32 thread
// model lacks; GoogleTest takes one provided beforehand (GTEST_HAS_NOTIFICATION_). Included before
// anything else in GoogleTest and in the tests built on it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify()
    {
        ::AcquireSRWLockExclusive(&lock_);
        notified_ = true;
        ::ReleaseSRWLockExclusive(&lock_);
        ::WakeAllConditionVariable(&changed_);
    }

    void WaitForNotification()
    {
        ::AcquireSRWLockExclusive(&lock_);
        while (!notified_) ::SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        ::ReleaseSRWLockExclusive(&lock_);
    }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    bool notified_ = false;
};

}  // namespace testing::internal
