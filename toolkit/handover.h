// The hand-over of work from worker threads to the main thread: what a program calls
// (SynchronizeCall, which TThread::Synchronize wraps, and CheckSynchronize), and what the event
// loop (forms.cpp), the thread class and the back end's callbacks need. The protocol is
// handover.cpp; when to serve and how long to watch before sleeping is the policy's
// (handover_serving.h); how the main thread is woken is the wake-up machine's (wakeup.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "toolkit/wakeup.h"

namespace tk {

// --- What a program calls --------------------------------------------------------------------------

// Runs run(context) on the main thread and blocks until it has run there; an exception it threw
// is thrown again here. On the main thread it runs at once. The main thread runs queued calls one
// at a time, in the order they were queued. Once the event loop has ended, queued calls are never
// run and their callers stay blocked.
void SynchronizeCall(void (*run)(void* context), void* context);

// Main thread: runs every hand-over queued so far, in queue order. True if any ran. The event
// loop does this by itself; a program that keeps the main thread busy elsewhere may call it.
bool CheckSynchronize();

// --- Where the main thread is ------------------------------------------------------------------

// The main thread is at `place` while this exists. Scopes nest.
class MainThreadAt {
public:
    explicit MainThreadAt(MainThreadPlace place);
    ~MainThreadAt();
    MainThreadAt(const MainThreadAt&) = delete;
    MainThreadAt& operator=(const MainThreadAt&) = delete;

private:
    WakeUp::Where outer_;
};

// The platform calls into the application's code (a message it dispatches, a window's callback)
// and returns from it. Calls nest.
void CallbackEntered();
void CallbackLeft();

// --- The workers' side ---------------------------------------------------------------------------

// What the hand-over keeps of one worker thread. Its TThread and whoever waits for the thread
// share it (a waiter may outlive the object; a thread blocked for good keeps it to the end). A
// worker's thread names its record with SetCurrentWorker, so its hand-overs can be found.
struct HandOverWorker {
    // The thread's state as its waiters see it: bits that are only ever set, each change through
    // MarkWorker, which wakes whoever sleeps on the word (sys::WaitOnWord) and the main thread.
    // kWorkerParked is the hand-over's; the higher bits are the thread class's.
    std::atomic<std::uint32_t> state{0};
    bool withdrawn = false;  // guarded by the queue's lock: see WithdrawHandOvers
};

// Set by the worker once it is blocked for good in a hand-over that the ended event loop dropped
// or refused; from then on it touches nothing.
constexpr std::uint32_t kWorkerParked = 1;

// Any thread: sets `bits` in the worker's state and wakes its waiters, the main thread among them.
void MarkWorker(HandOverWorker& worker, std::uint32_t bits);

// A worker thread: its record (null: none, as for threads the library did not make).
void SetCurrentWorker(HandOverWorker* worker);

// Its object is going away: the worker's queued hand-overs are given back unrun, raising EThread
// in the worker, and so is every one it hands over from now on. Its steps are its object's
// methods, which must not run once the object is being destroyed.
void WithdrawHandOvers(HandOverWorker& worker);

// --- Serving: the one way the main thread runs what is queued --------------------------------------

// What a call of Serve runs. Each way takes the queued items one at a time, in queue order.
class ServeFor {
public:
    // What is queued now, and nothing queued after this call began (CheckSynchronize).
    static ServeFor QueuedNow() { return ServeFor(Kind::QueuedNow); }
    // A burst, at the end of an event-loop pass: what is queued, and further hand-overs as they
    // arrive, waiting for each next one until `linger` has passed since the last that ran (in
    // this burst or an earlier one), until the workers fall quiet or `slice` is used up (what is
    // still queued then waits for the next pass, first in line).
    static ServeFor Burst(std::chrono::microseconds slice, std::chrono::microseconds linger)
    {
        ServeFor what(Kind::Burst);
        what.slice_ = slice;
        what.linger_ = linger;
        return what;
    }
    // The same burst where the wake-up message was delivered by somebody else's loop (a modal
    // one), which has no end of a pass: if hand-overs are left, the platform is asked for a
    // wake-up once that loop has handled its input and painted.
    static ServeFor BurstElsewhere(std::chrono::microseconds slice, std::chrono::microseconds linger)
    {
        ServeFor what = Burst(slice, linger);
        what.kind_ = Kind::BurstElsewhere;
        return what;
    }
    // Until `ended()` holds, sleeping in between, so that a worker the main thread waits for is
    // never stuck behind its own hand-over; false where it never will hold: the event loop has
    // ended and `worker` has parked. Whatever `ended` watches must call NotifyMainThread when it
    // changes (MarkWorker does). Both must outlive the call.
    static ServeFor Until(const std::function<bool()>& ended, const HandOverWorker& worker)
    {
        ServeFor what(Kind::Until);
        what.ended_ = &ended;
        what.worker_ = &worker;
        return what;
    }

private:
    friend bool Serve(const ServeFor& what);
    enum class Kind { QueuedNow, Burst, BurstElsewhere, Until };
    explicit ServeFor(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::chrono::microseconds slice_{};
    std::chrono::microseconds linger_{};
    const std::function<bool()>* ended_ = nullptr;
    const HandOverWorker* worker_ = nullptr;
};

// Main thread: runs what `what` says. True if any ran (Until: once `ended()` holds). After a
// burst that ran something the caller must not go to sleep.
bool Serve(const ServeFor& what);

// Main thread: how many hand-overs wait in the queue now (a sleeper looks before it sleeps).
std::size_t QueuedHandOvers();

// Main thread: the wake-up message reached the application's own event loop. The end of its pass
// serves what is queued.
void WakeUpArrived();

// Main thread: whether one of `worker`'s hand-overs is running now (the innermost step, or one
// that opened the loop the innermost runs in). Waiting for that worker there would never end.
bool StepRunningFor(const HandOverWorker& worker);

// Any thread: something the main thread may be waiting for in Serve(ServeFor::Until) has happened.
void NotifyMainThread();

// --- The end -------------------------------------------------------------------------------------

// Main thread, at the end of the event loop: drops whatever is still queued (unrun; its workers
// learn it and park, blocked for good) and accepts no more hand-overs (who calls Synchronize from
// now on parks).
void CloseSynchronize();

// Tests and benchmarks: undoes CloseSynchronize so another event loop can run in the process.
void ReopenSynchronize();

// --- What tests read ------------------------------------------------------------------------------

// The main thread's wake-up machine.
const WakeUp& MainThreadWakeUp();

}  // namespace tk
