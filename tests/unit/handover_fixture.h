// What the hand-over's tests share: a test's event loop, a counting worker, and a fixture with
// the fake back end and an application object.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fake_backend.h"
#include "toolkit/forms.h"
#include "toolkit/handover.h"
#include "toolkit/thread.h"
#include "watchdog.h"

// The event loop of a test: runs the application's message handling on this (the main) thread
// until `done` holds.
template <class Done>
void RunLoopUntil(tk::TApplication& application, Done done)
{
    while (!done()) application.HandleMessage();
}

// A worker that counts to `limit`, handing each value to the main thread, which records it.
class CountingThread : public tk::TThread {
public:
    using TThread::TThread;

    static inline int limit = 0;
    static inline std::vector<std::pair<CountingThread*, int>>* seen = nullptr;
    int Counter = 0;

protected:
    void Execute() override
    {
        for (int i = 1; i <= limit && !Terminated(); ++i) {
            Counter = i;
            Synchronize(&CountingThread::Record);
        }
    }

private:
    void Record()
    {
        EXPECT_TRUE(tk::GetBackend().IsMainThread());
        seen->emplace_back(this, Counter);
    }
};

// Stops a worker that counts without end. Its last hand-over may still be waiting, and its end
// after that posts nothing (a loop would sleep through it): serve without sleeping until it ends.
inline void StopCounting(tk::TThread& worker)
{
    worker.Terminate();
    while (!worker.Finished()) {
        tk::CheckSynchronize();
        std::this_thread::yield();
    }
}

// Holds threads at a point until released.
class Gate {
public:
    void Wait()
    {
        std::unique_lock guard(lock_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(guard, [this] { return open_; });
    }
    void AwaitWaiter()
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return waiting_; });
    }
    void Open()
    {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool open_ = false;
};

class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override { application.Initialize(); }
    void TearDown() override { tk::ReopenSynchronize(); }

    Watchdog watchdog;
    fake::Backend backend;
    tk::TApplication application{nullptr};
};
