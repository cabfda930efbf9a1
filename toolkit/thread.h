// The thread class. Its synchronous hand-over of work to the main thread, Synchronize, is
// SynchronizeCall (handover.h) for a method of the thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "toolkit/backend.h"
#include "toolkit/classes.h"
#include "toolkit/handover.h"
#include "toolkit/sync.h"

namespace tk {

// The platform's seven priority levels, lowest to highest.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The operating system's value for a level: -15, -2, -1, 0, 1, 2, 15.
int OsThreadPriority(TThreadPriority priority);

constexpr std::size_t DefaultStackSize = std::size_t{4} * 1024 * 1024;

// A thread of execution with its own body (Execute). Create threads with TThread::Create<T>,
// which lets a thread that is not created suspended start only once its whole construction,
// the derived class's included, has finished. A thread is released with `delete`, from any
// thread but its own (its own release is FreeOnTerminate's).
//
// The main thread is the one that initialises the application (TApplication::Initialize, which
// initialises the platform's loop). Until then no thread is the main thread: a hand-over made
// before waits in the queue until the main thread serves it from its loop.
class TThread : public TObject {
public:
    // Only TThread::Create can make one, so every thread gets its after-construction start.
    class Key {
        friend class TThread;
        Key() = default;
    };

    TThread(Key, bool CreateSuspended, std::size_t StackSize = DefaultStackSize);
    ~TThread() override;

    // `delete thread` stops the thread before any part of the object is destroyed, so a body that
    // runs always runs on a whole object, the derived class's members included: a thread that has
    // not yet entered its body never will; one that runs is asked to stop (Terminate) and waited
    // for, its hand-overs, queued or to come, given back unrun (they are methods of an object
    // that is going away: its Synchronize raises EThread). On the main thread the wait serves the
    // other threads' hand-overs meanwhile. Once the event loop has ended, a thread blocked for
    // good in a hand-over that was dropped is not waited for: the object goes, the thread stays
    // blocked until the process ends, and whoever waits for it gets EThread. Raises EThread,
    // destroying nothing, on the thread itself (set FreeOnTerminate instead) and in one of the
    // thread's own hand-overs (the thread waits for that very step to end).
    static void operator delete(TThread* thread, std::destroying_delete_t);  // NOLINT(bugprone-exception-escape): raises by design
    // The allocation that delete above gives back, and the release of one whose construction
    // failed (nothing of it runs then).
    static void* operator new(std::size_t size);
    static void operator delete(void* memory);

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
    // Until the body has ended, from any thread. On the main thread it serves the hand-overs
    // meanwhile, as the event loop would. EThread if called on the thread itself, in one of the
    // thread's own hand-overs, if the thread was never started, once the event loop has ended if
    // the thread is blocked for good in a hand-over that was dropped, and if the object is
    // released while this waits.
    void WaitFor();
    bool Finished() const;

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
    // What `delete` does before the destructors run: false if the thread is let go unwaited.
    bool StopForRelease();

    const bool createSuspended_;
    std::unique_ptr<OsThread> os_;
    bool started_ = false;
    bool freeingSelf_ = false;
    bool waited_ = false;  // its end was seen by the release: the system thread can be joined
    std::atomic<bool> terminated_{false};
    // What the hand-over and the thread's waiters keep of this thread; a waiter keeps it as long
    // as it waits, and a thread blocked for good keeps it for the rest of the process.
    std::shared_ptr<HandOverWorker> record_;
    TThreadPriority priority_ = tpNormal;
    std::exception_ptr fatal_;
};

}  // namespace tk
