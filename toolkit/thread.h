// The thread class and its synchronous hand-over of work to the main thread.
#pragma once

#include <atomic>
#include <chrono>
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
};

// Runs `item` on the main thread and blocks until it has run there; an exception it threw is
// thrown again here. On the main thread it runs at once. Once the event loop has ended, queued
// items are never run and their callers stay blocked.
void SynchronizeCall(HandOver& item);

// --- The main thread's side -------------------------------------------------------------------
//
// How a worker wakes the main thread depends on where the main thread is. At the top of the
// event loop, and while it serves, it comes back to the queue by itself: a worker then wakes it
// only through the queue's own word, if it waits there at all. Anywhere else (in a window's
// callback, which may run a modal loop of its own, such as a box or a window being moved, or
// asleep) it needs the posted wake-up message, at most one of which is ever on its way. So a
// main thread that is busy serving gets no messages: its message queue runs empty, and the
// platform reads input and paints.

// Main thread: runs every hand-over queued so far, in queue order. True if any ran.
bool CheckSynchronize();

// Main thread, at the end of the event loop's pass: a burst of serving. Runs what is queued and
// goes on running hand-overs as they arrive, waiting for each next one until `linger` has passed
// since the last that ran (in this burst or an earlier one), until the workers fall quiet or
// `slice` is used up (what is still queued then waits for the next pass; input and painting get
// their turn). True if any ran or some are left queued (the caller must not go to sleep then).
bool CheckSynchronize(std::chrono::microseconds slice, std::chrono::microseconds linger);

// Main thread: the wake-up message reached the application's own event loop. The end of its pass
// serves what is queued.
void WakeUpArrived();

// Main thread: the wake-up message was delivered by somebody else's loop (a modal one). Serves a
// burst as above; true if hand-overs are left queued and the caller must arrange a wake-up for
// later, once that loop has handled its input and painted.
bool ServeWakeUp(std::chrono::microseconds slice, std::chrono::microseconds linger);

// Main thread: leaving the top of the event loop for somewhere it may not come back from soon
// (a callback, sleep); from now on workers post the wake-up message, and one is posted for what
// is queued already. Calls nest; each MainThreadLeaves is matched by a MainThreadReturns.
void MainThreadLeaves();
void MainThreadReturns();

class MainThreadAway {
public:
    MainThreadAway() { MainThreadLeaves(); }
    ~MainThreadAway() { MainThreadReturns(); }
    MainThreadAway(const MainThreadAway&) = delete;
    MainThreadAway& operator=(const MainThreadAway&) = delete;
};

// Main thread: while one exists the main thread counts as serving (workers need not post), even
// while callbacks run, as the items' own writes into windows cause. For the work around a burst
// that belongs to it, such as painting what the burst wrote.
class HandOverServing {
public:
    HandOverServing();
    ~HandOverServing();
    HandOverServing(const HandOverServing&) = delete;
    HandOverServing& operator=(const HandOverServing&) = delete;
};

// Main thread, at the end of the event loop: drops whatever is still queued (unrun) and accepts
// no more wake-ups.
void CloseSynchronize();

// Tests: undoes CloseSynchronize so another event loop can run in the same process.
void ReopenSynchronize();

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
