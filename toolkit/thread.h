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

struct HandOverWorker;

// The platform's seven priority levels, lowest to highest.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The operating system's value for a level: -15, -2, -1, 0, 1, 2, 15.
int OsThreadPriority(TThreadPriority priority);

constexpr std::size_t DefaultStackSize = std::size_t{4} * 1024 * 1024;

// Runs run(context) on the main thread and blocks until it has run there; an exception it threw
// is thrown again here. On the main thread it runs at once. The main thread runs queued calls one
// at a time, in the order they were queued. Once the event loop has ended, queued calls are never
// run and their callers stay blocked.
void SynchronizeCall(void (*run)(void* context), void* context);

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
    // Asks a running thread to stop and waits for it to end; a never-started one is let go unrun.
    // Its own hand-overs, queued or to come, are not run any more (they are methods of an object
    // that is going away): Synchronize raises EThread in it instead. On the main thread the wait
    // serves the other threads' hand-overs meanwhile. Once the event loop has ended, a thread
    // blocked for good in a hand-over that was dropped is not waited for: the object goes, the
    // thread stays blocked until the process ends. The body may still run while this waits, the
    // derived class's members already gone: a derived class whose body uses them stops it first
    // (Terminate, then WaitFor, in its own destructor).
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
    // Until the body has ended. On the main thread it serves the hand-overs meanwhile, as the
    // event loop would. EThread if called on the thread itself, if the thread was never started,
    // and, once the event loop has ended, if the thread is blocked for good in a hand-over that
    // was dropped.
    void WaitFor();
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
        SynchronizeCall(&Call::Run, &call);
    }

private:
    static void ThreadMain(void* argument);
    bool OnItsOwnThread() const;

    const bool createSuspended_;
    std::unique_ptr<OsThread> os_;
    bool started_ = false;
    bool skipBody_ = false;
    bool freeingSelf_ = false;
    std::atomic<bool> terminated_{false};
    std::unique_ptr<HandOverWorker> handOvers_;  // what the hand-over keeps of this thread
    sys::Signal finished_;
    TThreadPriority priority_ = tpNormal;
    std::exception_ptr fatal_;
};

}  // namespace tk
