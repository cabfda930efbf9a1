// The thread class and its synchronous hand-over of work to the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "toolkit/backend.h"
#include "toolkit/classes.h"
#include "toolkit/sync.h"

namespace tk {

// The platform's seven priority levels, lowest to highest.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The operating system's value for a level: -15, -2, -1, 0, 1, 2, 15.
int OsThreadPriority(TThreadPriority priority);

constexpr std::size_t DefaultStackSize = std::size_t{4} * 1024 * 1024;

// One queued hand-over: what to run on the main thread, and how its caller learns it has run.
// It lives on the caller's stack for as long as the caller waits.
struct HandOver {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
    std::exception_ptr error;
    sys::Signal done;
    HandOver* next = nullptr;
    std::uint64_t ticket = 0;  // its place in the order of all items ever queued
};

// Runs `item` on the main thread and blocks until it has run there; an exception it threw is
// thrown again here. On the main thread it runs at once. The main thread runs queued items one
// at a time, in the order they were queued. Once the event loop has ended, queued items are
// never run and their callers stay blocked.
void SynchronizeCall(HandOver& item);

// Main thread: runs every hand-over queued so far, in queue order. True if any ran. The event
// loop does this by itself; a program that keeps the main thread busy elsewhere may call it.
bool CheckSynchronize();

// A thread of execution with its own body (Execute). Create threads with TThread::Create<T>,
// which lets a thread that is not created suspended start only once its whole construction,
// the derived class's included, has finished.
class TThread : public TObject {
public:
    // Only TThread::Create can make one, so every thread gets its after-construction start.
    class Key {
        friend class TThread;
        Key() = default;
    };

    TThread(Key, bool CreateSuspended, std::size_t StackSize = DefaultStackSize);
    // Asks a running thread to stop and waits for it; a never-started one is let go unrun.
    ~TThread() override;

    // Makes a T (constructed with the key, the two settings and `extra`), then, unless it was
    // created suspended, starts it.
    template <class T, class... Extra>
    static T* Create(bool CreateSuspended, std::size_t StackSize, Extra&&... extra)
    {
        std::unique_ptr<T> thread(new T(Key{}, CreateSuspended, StackSize, std::forward<Extra>(extra)...));
        thread->AfterConstruction();
        return thread.release();
    }
    template <class T>
    static T* Create(bool CreateSuspended)
    {
        return Create<T>(CreateSuspended, DefaultStackSize);
    }

    void AfterConstruction() override;

    void Start();  // starts a suspended thread; EThread if it was started before
    void Terminate() { terminated_.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }
    void WaitFor();  // until the body has ended; EThread if called on the thread itself
    bool Finished() const { return finished_.IsSet(); }

    TThreadPriority Priority() const { return priority_; }
    void SetPriority(TThreadPriority priority);

    // When set before the body ends, the thread releases its own object at the end.
    bool FreeOnTerminate = false;

    // The exception that ended the body, kept here and shown nowhere.
    std::exception_ptr FatalException() const { return fatal_; }
    std::uint32_t ThreadID() const { return os_->Id(); }

protected:
    virtual void Execute() = 0;

    // Runs `method` of this thread on the main thread and waits until it has run there.
    template <class T>
    void Synchronize(void (T::*method)())
    {
        struct Call {
            T* self;
            void (T::*method)();
            static void Run(void* context)
            {
                auto* call = static_cast<Call*>(context);
                (call->self->*call->method)();
            }
        } call{static_cast<T*>(this), method};
        HandOver item;
        item.run = &Call::Run;
        item.context = &call;
        SynchronizeCall(item);
    }

private:
    static void ThreadMain(void* argument);

    const bool createSuspended_;
    std::unique_ptr<OsThread> os_;
    bool started_ = false;
    bool skipBody_ = false;
    bool freeingSelf_ = false;
    std::atomic<bool> terminated_{false};
    sys::Signal finished_;
    TThreadPriority priority_ = tpNormal;
    std::exception_ptr fatal_;
};

}  // namespace tk
