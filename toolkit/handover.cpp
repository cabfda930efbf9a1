// The hand-over of work from worker threads to the main thread: the protocol.
//
//   worker                                   main thread
//   ------                                   -----------
//   put the item (on its own stack) at the
//   end of the queue, under a short lock
//   wake the main thread: through the        takes the oldest item, runs it outside the lock,
//   queue's word where it is present, by a   keeps what it threw in the item, sets the item's
//   posted message where it is away          "done"; the next item, and so on, in queue order
//   wait until "done"; throw again what
//   the item threw
//
// Called on the main thread, Synchronize runs the item at once. Once the event loop has ended the
// queue is closed: what is queued is dropped unrun and its workers stay blocked, so that none of
// them runs on into windows that are gone; the exit never waits for them.
//
// Nothing here depends on timing for its correctness. How long either side watches before it
// sleeps, how long a burst lasts and how often a blocked worker checks on its wake-up are the
// policy's (handover_policy.h).
#include "toolkit/handover.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "toolkit/backend.h"
#include "toolkit/handover_policy.h"
#include "toolkit/sync.h"
#include "toolkit/thread.h"

namespace tk {

namespace {

using policy::Clock;

std::uint32_t Microseconds(Clock::duration duration)
{
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return static_cast<std::uint32_t>(std::clamp<decltype(count)>(count, 1, 0x7FFFFFFF));
}

// --- The queue ----------------------------------------------------------------------------------

class HandOverQueue {
public:
    // Worker: appends `item`. `alone`: no other item was queued or being run.
    void Push(HandOver& item, bool& alone)
    {
        alone = outstanding_.fetch_add(1, std::memory_order_relaxed) == 0;
        std::lock_guard guard(lock_);
        item.next = nullptr;
        *tail_ = &item;
        tail_ = &item.next;
        item.ticket = ++tickets_;
        if (!closed_) sequence_.fetch_add(1, std::memory_order_seq_cst);
    }

    // Main thread: takes the oldest item, if there is one and it was queued at or before `upTo`.
    HandOver* Pop(std::uint64_t upTo = UINT64_MAX)
    {
        std::lock_guard guard(lock_);
        HandOver* item = head_;
        if (closed_ || !item || item->ticket > upTo) return nullptr;
        head_ = item->next;
        if (!head_) tail_ = &head_;
        return item;
    }

    std::uint64_t Tickets()
    {
        std::lock_guard guard(lock_);
        return tickets_;
    }

    bool Empty()
    {
        std::lock_guard guard(lock_);
        return closed_ || head_ == nullptr;
    }

    bool Closed()
    {
        std::lock_guard guard(lock_);
        return closed_;
    }

    // Main thread: an item has run (said before its worker learns it, so that the worker's next
    // item counts as alone again).
    void ItemRan() { outstanding_.fetch_sub(1, std::memory_order_relaxed); }

    // --- Where the main thread is, as workers see it

    void SetPresent(bool present) { present_.store(present ? 1 : 0, std::memory_order_seq_cst); }
    bool Present() const { return present_.load(std::memory_order_seq_cst) != 0; }

    // --- The queue's word: what a present main thread sleeps on within a burst

    // Worker, after Push, where the main thread is present: wakes it if it sleeps on the word.
    void WakeDirect()
    {
        if (sleeping_.load(std::memory_order_seq_cst)) sys::WakeAll(sequence_);
    }

    // Main thread: waits until an item is queued or `until` has passed; true if one is queued.
    bool WaitForItem(Clock::time_point until, policy::Watch& watch)
    {
        const std::uint32_t seen = sequence_.load(std::memory_order_seq_cst);
        if (!Empty()) return true;
        if (watch.For([&] { return sequence_.load(std::memory_order_acquire) != seen; }, until)) return !Empty();
        const Clock::time_point now = Clock::now();
        if (now < until) {
            sleeping_.store(1, std::memory_order_seq_cst);
            if (sequence_.load(std::memory_order_seq_cst) == seen)
                sys::WaitOnWordFor(sequence_, seen, Microseconds(until - now));
            sleeping_.store(0, std::memory_order_relaxed);
        }
        watch.Slept();
        return !Empty();
    }

    // --- The one wake-up message that may be on its way

    // True if the caller is the one to send it.
    bool ClaimWakeUp() { return wakePending_.exchange(1, std::memory_order_seq_cst) == 0; }
    void ReleaseWakeUp() { wakePending_.store(0, std::memory_order_seq_cst); }

    // Posts the wake-up message if the caller holds the claim; a refused post gives the claim up,
    // so the next one to look can try again. True if the message is on its way.
    bool SendClaimedWakeUp()
    {
        if (GetBackend().WakeMainThread()) return true;
        ReleaseWakeUp();
        return false;
    }

    // Closing drops what is queued; opening again also forgets the wake-up that was on its way
    // (for tests, whose event loops may end with one pending).
    void Close(bool closed)
    {
        std::lock_guard guard(lock_);
        closed_ = closed;
        if (!closed) {
            wakePending_.store(0, std::memory_order_seq_cst);
            outstanding_.store(0, std::memory_order_relaxed);
        }
        head_ = nullptr;  // dropped unrun: their callers stay blocked
        tail_ = &head_;
    }

private:
    sys::Mutex lock_;
    HandOver* head_ = nullptr;
    HandOver** tail_ = &head_;
    std::uint64_t tickets_ = 0;  // items ever queued
    bool closed_ = false;
    std::atomic<std::uint32_t> sequence_{0};     // bumped per queued item: the main thread's word
    std::atomic<std::uint32_t> sleeping_{0};     // the main thread sleeps on `sequence_`
    std::atomic<std::uint32_t> present_{1};      // the main thread comes back by itself
    std::atomic<std::uint32_t> wakePending_{0};  // a wake-up message is on its way
    std::atomic<std::uint32_t> outstanding_{0};  // items queued or being run
};

// Never destroyed: workers blocked in a hand-over, or about to queue one, may still reach it
// while the process ends.
HandOverQueue& Queue()
{
    static HandOverQueue* const queue = new HandOverQueue;
    return *queue;
}

// --- Where the main thread is (main thread only) ------------------------------------------------

struct Whereabouts {
    MainThreadPlace innermost = MainThreadPlace::Loop;
    int callbacks = 0;  // callbacks entered since `innermost` was

    bool Present() const
    {
        return innermost == MainThreadPlace::Serving || (innermost == MainThreadPlace::Loop && callbacks == 0);
    }
};
Whereabouts whereabouts;

// The main thread has moved; tells the workers if that changed whether it is present. Items
// queued while it was present came with no message, so one is sent for them where it went away
// to a place that only a message reaches (a sleeper looks at the queue itself).
void Moved(bool wasPresent)
{
    const bool present = whereabouts.Present();
    if (present == wasPresent) return;
    HandOverQueue& queue = Queue();
    queue.SetPresent(present);
    if (!present && whereabouts.innermost != MainThreadPlace::Asleep && !queue.Empty() && queue.ClaimWakeUp())
        queue.SendClaimedWakeUp();
}

// --- Serving (main thread only) -------------------------------------------------------------------

Clock::time_point lastRan;  // when the main thread last finished running a hand-over
policy::Watch mainWatch{policy::kMainWatchLongest};

void Run(HandOver& item)
{
    try {
        item.run(item.context);
    } catch (...) {
        item.error = std::current_exception();
    }
    Queue().ItemRan();
    lastRan = Clock::now();
    item.done.Set();  // the item is gone once its worker sees this
}

// --- A worker's wait --------------------------------------------------------------------------

thread_local Clock::duration lastWait{};  // how long this worker's last hand-over took
thread_local policy::Watch workerWatch{policy::kWorkerWatchLongest};

// A blocked worker: makes sure the main thread will come to the queue, posting the wake-up
// message if it is away and none is on its way. False once the queue is closed: nobody will ever
// serve it.
bool EnsureWakeUp()
{
    HandOverQueue& queue = Queue();
    if (queue.Closed()) return false;
    if (!queue.Present() && !queue.Empty() && queue.ClaimWakeUp()) queue.SendClaimedWakeUp();
    return true;
}

void AwaitStep(HandOver& item, bool alone, bool wakeUpFailed)
{
    const Clock::time_point queuedAt = Clock::now();
    // Where nothing else is queued or being run, the main thread may be done with this step soon.
    if (alone && workerWatch.For([&] { return item.done.IsSet(); })) {
        lastWait = Clock::now() - queuedAt;
        return;
    }
    Clock::duration check = wakeUpFailed ? Clock::duration(policy::kWakeRetry)
                                         : std::max<Clock::duration>(policy::kWakeCheck, 2 * lastWait);
    while (!item.done.WaitFor(Microseconds(check))) {
        if (!EnsureWakeUp()) {
            item.done.Wait();  // never set: the program is ending without serving it
            return;
        }
        check = std::min<Clock::duration>(2 * check, std::max<Clock::duration>(policy::kWakeCheckLongest, check));
    }
    if (alone) workerWatch.Slept();
    lastWait = Clock::now() - queuedAt;
}

}  // namespace

// --- The worker's side ----------------------------------------------------------------------------

void SynchronizeCall(HandOver& item)
{
    Backend& backend = GetBackend();
    if (backend.IsMainThread()) {
        item.run(item.context);
        return;
    }
    HandOverQueue& queue = Queue();
    bool alone = false;
    queue.Push(item, alone);
    bool wakeUpFailed = false;
    if (queue.Present())
        queue.WakeDirect();
    else if (queue.ClaimWakeUp())
        wakeUpFailed = !queue.SendClaimedWakeUp();
    AwaitStep(item, alone, wakeUpFailed);
    if (item.error) std::rethrow_exception(item.error);
}

// --- The main thread's side -------------------------------------------------------------------------

bool CheckSynchronize()
{
    const MainThreadAt serving(MainThreadPlace::Serving);
    HandOverQueue& queue = Queue();
    const std::uint64_t upTo = queue.Tickets();
    bool ran = false;
    while (HandOver* item = queue.Pop(upTo)) {
        Run(*item);
        ran = true;
    }
    return ran;
}

bool ServeBurst(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    const MainThreadAt serving(MainThreadPlace::Serving);
    const Clock::time_point deadline = Clock::now() + slice;
    HandOverQueue& queue = Queue();
    bool ran = false;
    for (;;) {
        if (HandOver* item = queue.Pop()) {
            Run(*item);
            ran = true;
            if (Clock::now() >= deadline) return true;
            continue;
        }
        // A worker whose step has just run hands over its next one soon, also when that falls
        // between two bursts: the wait for it counts from the last step that ran.
        const Clock::time_point until = std::min(deadline, lastRan + linger);
        if (Clock::now() >= until || !queue.WaitForItem(until, mainWatch)) return ran;
    }
}

bool HandOversQueued()
{
    return !Queue().Empty();
}

void WakeUpArrived()
{
    Queue().ReleaseWakeUp();
}

void ServeWakeUp(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    HandOverQueue& queue = Queue();
    queue.ReleaseWakeUp();
    bool claimed = false;
    {
        const MainThreadAt serving(MainThreadPlace::Serving);
        ServeBurst(slice, linger);
        // Take the one wake-up while workers still see the main thread serving: none of them
        // then posts a message as it leaves, which the modal loop would take before its input.
        claimed = queue.ClaimWakeUp();
    }
    if (!claimed) return;  // a wake-up is on its way already
    if (whereabouts.Present() || queue.Empty()) {
        queue.ReleaseWakeUp();
        // Something may have been queued after the look, seeing the claim still held.
        if (!whereabouts.Present() && !queue.Empty() && queue.ClaimWakeUp()) queue.SendClaimedWakeUp();
        return;
    }
    // Hand-overs are left: come back once that loop has handled its input and painted. Where the
    // platform cannot arrange that, the claim goes; blocked workers will post again.
    if (!GetBackend().WakeMainThreadLater()) queue.ReleaseWakeUp();
}

MainThreadAt::MainThreadAt(MainThreadPlace place)
    : outerPlace_(whereabouts.innermost), outerCallbacks_(whereabouts.callbacks)
{
    const bool wasPresent = whereabouts.Present();
    whereabouts.innermost = place;
    whereabouts.callbacks = 0;
    Moved(wasPresent);
}

MainThreadAt::~MainThreadAt()
{
    const bool wasPresent = whereabouts.Present();
    whereabouts.innermost = outerPlace_;
    whereabouts.callbacks = outerCallbacks_;
    Moved(wasPresent);
}

void CallbackEntered()
{
    const bool wasPresent = whereabouts.Present();
    ++whereabouts.callbacks;
    Moved(wasPresent);
}

void CallbackLeft()
{
    const bool wasPresent = whereabouts.Present();
    --whereabouts.callbacks;
    Moved(wasPresent);
}

void CloseSynchronize()
{
    Queue().Close(true);
}

void ReopenSynchronize()
{
    Queue().Close(false);
}

}  // namespace tk
