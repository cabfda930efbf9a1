// The hand-over of work from worker threads to the main thread: the textbook blocking call.
//
//   worker                                   main thread
//   ------                                   -----------
//   put the item (on its own stack, with     takes the oldest item, runs it outside the lock,
//   its thread's "done" signal) at the end   keeps what it threw in the item, sets the item's
//   of the queue, under a short lock         "done"; the next item, and so on, in queue order
//   wake the main thread (wakeup.h)
//   wait until "done"; throw again what
//   the item threw
//
// Called on the main thread, Synchronize runs the item at once. Once the event loop has ended the
// queue is closed: what is queued is dropped unrun and its workers stay blocked ("parked"), so that
// none of them runs on into windows that are gone; the exit never waits for them. A dropped worker
// is told so and parks itself, once it is done with the wake-up it may still be posting: from then
// on it touches nothing of the library's or the platform's again.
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
#include "toolkit/sysutils.h"
#include "toolkit/thread.h"

namespace tk {

namespace {

using policy::Clock;

constexpr const char* kWithdrawn = "A hand-over of a thread whose object is being destroyed is not run";

std::uint32_t Microseconds(Clock::duration duration)
{
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return static_cast<std::uint32_t>(std::clamp<decltype(count)>(count, 1, 0x7FFFFFFF));
}

// One queued hand-over. It lives on its worker's stack for as long as the worker waits.
struct HandOver {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
    std::exception_ptr error;
    sys::Signal& done;
    HandOverWorker* worker = nullptr;  // whose it is, if the library made that thread
    HandOver* next = nullptr;
    std::uint64_t ticket = 0;  // its place in the order of all items ever queued
    bool dropped = false;      // by the end of the event loop: set before `done`, and never run
};

// --- The queue ----------------------------------------------------------------------------------

class HandOverQueue {
public:
    enum class Pushed { Queued, Closed, Withdrawn };

    // Worker: appends `item`, unless the queue is closed (nobody will ever run it) or the worker's
    // hand-overs are withdrawn. `alone`: no other item was queued or being run.
    Pushed Push(HandOver& item, bool& alone)
    {
        std::lock_guard guard(lock_);
        if (closed_) return Pushed::Closed;
        if (item.worker && item.worker->withdrawn) return Pushed::Withdrawn;
        alone = outstanding_++ == 0;
        item.next = nullptr;
        *tail_ = &item;
        tail_ = &item.next;
        item.ticket = ++tickets_;
        ++queued_;
        return Pushed::Queued;
    }

    // Main thread: takes `worker`'s items out of the queue and refuses its next ones. Returns the
    // items taken, linked through `next`, for the caller to give back.
    HandOver* Withdraw(HandOverWorker& worker)
    {
        std::lock_guard guard(lock_);
        worker.withdrawn = true;
        HandOver* taken = nullptr;
        HandOver** link = &head_;
        tail_ = &head_;
        while (HandOver* item = *link) {
            if (item->worker == &worker) {
                *link = item->next;
                item->next = taken;
                taken = item;
                --queued_;
                --outstanding_;
            } else {
                link = &item->next;
                tail_ = link;
            }
        }
        return taken;
    }

    // Main thread: takes the oldest item, if there is one and it was queued at or before `upTo`.
    HandOver* Pop(std::uint64_t upTo = UINT64_MAX)
    {
        std::lock_guard guard(lock_);
        HandOver* item = head_;
        if (!item || item->ticket > upTo) return nullptr;
        head_ = item->next;
        if (!head_) tail_ = &head_;
        --queued_;
        taken_.store(item->ticket, std::memory_order_seq_cst);  // before the main thread goes to run it
        return item;
    }

    // Main thread: an item has run (said before its worker learns it, so that the worker's next
    // item counts as alone again).
    void ItemRan()
    {
        std::lock_guard guard(lock_);
        --outstanding_;
    }

    // Whether the item `ticket` was taken out of the queue to be run. Items are taken in ticket
    // order; the others that leave it (withdrawn, dropped) are never run.
    bool Taken(std::uint64_t ticket) const { return taken_.load(std::memory_order_seq_cst) >= ticket; }

    std::uint64_t Tickets()
    {
        std::lock_guard guard(lock_);
        return tickets_;
    }

    std::size_t Queued()
    {
        std::lock_guard guard(lock_);
        return queued_;
    }

    bool Closed()
    {
        std::lock_guard guard(lock_);
        return closed_;
    }

    // Drops what is queued, unrun: each worker learns it from its item and parks. Opening again is
    // for tests, whose event loops may end with items being run.
    void Close(bool closed)
    {
        std::lock_guard guard(lock_);
        closed_ = closed;
        for (HandOver* item = head_; item;) {
            HandOver* const next = item->next;
            item->dropped = true;
            item->done.Set();  // the item is gone once its worker sees this
            item = next;
        }
        head_ = nullptr;
        tail_ = &head_;
        queued_ = 0;
        if (!closed) outstanding_ = 0;
    }

private:
    sys::Mutex lock_;
    HandOver* head_ = nullptr;
    HandOver** tail_ = &head_;
    std::uint64_t tickets_ = 0;      // items ever queued
    std::atomic<std::uint64_t> taken_{0};  // the ticket of the item last taken to be run
    std::size_t queued_ = 0;         // items in the queue
    std::uint32_t outstanding_ = 0;  // items queued or being run
    bool closed_ = false;
};

// The wake-up machine's world: this queue, the platform's posted messages and a steady clock.
class Port final : public WakeUpPort {
public:
    explicit Port(HandOverQueue& queue) : queue_(queue) {}
    std::int64_t NowMicroseconds() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    }
    bool ItemsQueued() override { return queue_.Queued() != 0; }
    bool ItemTaken(std::uint64_t ticket) override { return queue_.Taken(ticket); }
    bool Post() override { return GetBackend().Wake(); }
    bool PostLater() override { return GetBackend().WakeLater(); }

private:
    HandOverQueue& queue_;
};

// The queue and its wake-up, never destroyed: workers blocked in a hand-over, or about to queue
// one, may still reach them while the process ends.
struct HandOvers {
    HandOverQueue queue;
    Port port{queue};
    WakeUp wakeUp{port};
};

HandOvers& The()
{
    static HandOvers* const handOvers = new HandOvers;
    return *handOvers;
}

// --- Serving (main thread only) -------------------------------------------------------------------

struct Serving {
    Clock::time_point lastRan;  // when the main thread last finished running a hand-over
    policy::Watch watch{policy::kMainWatchLongest};
};
Serving serving;

// The steps running now, innermost first: a step may open a loop that runs others.
struct RunningStep {
    const HandOverWorker* worker;
    const RunningStep* outer;
};
const RunningStep* runningSteps = nullptr;

void Run(HandOver& item)
{
    const RunningStep running{item.worker, runningSteps};
    runningSteps = &running;
    {
        // A step may open a loop of its own (a box, a dialog, a menu): the main thread is away
        // while it runs, so that the other workers' steps are served there too.
        const MainThreadAt step(MainThreadPlace::Step);
        try {
            item.run(item.context);
        } catch (...) {
            item.error = std::current_exception();
        }
    }
    runningSteps = running.outer;
    The().queue.ItemRan();
    serving.lastRan = Clock::now();
    item.done.Set();  // the item is gone once its worker sees this
}

// Runs the items queued so far, one at a time in queue order. True if any ran.
bool RunQueued()
{
    HandOverQueue& queue = The().queue;
    const std::uint64_t upTo = queue.Tickets();
    bool ran = false;
    while (HandOver* item = queue.Pop(upTo)) {
        Run(*item);
        ran = true;
    }
    return ran;
}

// Within a burst: waits until an item is queued or `until` has passed; true if one is queued.
// The word changes for more than new items (a worker's late notice of an item already run, a
// thread's end), and a sleep may end early: neither ends the wait.
bool WaitForItem(Clock::time_point until)
{
    HandOvers& the = The();
    std::uint32_t seen = the.wakeUp.Word();
    if (the.queue.Queued() != 0) return true;
    const bool watched = serving.watch.For([&] { return the.wakeUp.WordChangedSince(seen); }, until);
    for (;;) {
        seen = the.wakeUp.Word();
        if (the.queue.Queued() != 0) break;
        const Clock::time_point now = Clock::now();
        if (now >= until) break;
        the.wakeUp.SleepOnWord(seen, Microseconds(until - now));
    }
    if (!watched) serving.watch.Slept();
    return the.queue.Queued() != 0;
}

// --- A worker's wait --------------------------------------------------------------------------

thread_local Clock::duration lastWait{};  // how long this worker's last hand-over took
thread_local policy::Watch workerWatch{policy::kWorkerWatchLongest};
thread_local HandOverWorker* currentWorker = nullptr;

// The signal a worker waits on for its step, one per thread and used again for each step. Not on
// the worker's stack: there it would lie at the same place in every worker, and systems file the
// sleepers of an address wait by the address (Wine 8 in one of 256 lists, by bits 4-11), so that
// with hundreds of workers every wake-up walked one long list. Measured under Wine with 772
// workers: 13.6 us a wake-up on the stack, 0.02 us apart.
thread_local sys::Signal stepDone;

// Blocked for good: the event loop has ended before this worker's item could be queued, or its
// end dropped the item. `worker`: the thread's record, if any; it outlives the wait, since the
// thread's ThreadMain holds a share of it further up this very stack. Once "parked" is seen the
// platform may be torn down: nothing here touches it again. The wait is for a step that never
// comes.
[[noreturn]] void Park(HandOverWorker* worker)
{
    stepDone.Reset();  // set by the drop, if it was that; nobody sets it again
    // The record stays: its TThread's ThreadMain holds a share of it on this very stack.
    if (worker)
        MarkWorker(*worker, kWorkerParked);
    else
        The().wakeUp.Notify();
    for (;;) stepDone.Wait();
}

void AwaitStep(HandOver& item, bool alone, bool wakeUpRefused)
{
    HandOvers& the = The();
    const Clock::time_point queuedAt = Clock::now();
    // Where nothing else is queued or being run, the main thread may be done with this step soon.
    if (alone && workerWatch.For([&] { return item.done.IsSet(); })) {
        lastWait = Clock::now() - queuedAt;
        return;
    }
    // Now and then make sure the main thread will come: a wake-up may have been refused, removed
    // unseen, or its poster may have stalled.
    Clock::duration check = wakeUpRefused ? Clock::duration(policy::kWakeRetry) : policy::FirstWakeCheck(lastWait);
    while (!item.done.WaitFor(Microseconds(check))) {
        the.wakeUp.Check();
        check = policy::NextWakeCheck(check);
    }
    if (alone) workerWatch.Slept();
    lastWait = Clock::now() - queuedAt;
}

}  // namespace

// --- The worker's side ----------------------------------------------------------------------------

void SynchronizeCall(void (*run)(void* context), void* context)
{
    if (GetBackend().IsMainThread()) {
        run(context);
        return;
    }
    HandOvers& the = The();
    stepDone.Reset();
    HandOver item{run, context, {}, stepDone};
    item.worker = currentWorker;
    bool alone = false;
    switch (the.queue.Push(item, alone)) {
    case HandOverQueue::Pushed::Queued:
        break;
    case HandOverQueue::Pushed::Closed:
        Park(item.worker);
    case HandOverQueue::Pushed::Withdrawn:
        throw EThread(kWithdrawn);
    }
    const bool refused = !the.wakeUp.Queued(item.ticket);
    AwaitStep(item, alone, refused);
    if (item.dropped) Park(item.worker);
    if (item.error) std::rethrow_exception(item.error);
}

void SetCurrentWorker(HandOverWorker* worker)
{
    currentWorker = worker;
}

void WithdrawHandOvers(HandOverWorker& worker)
{
    HandOver* item = The().queue.Withdraw(worker);
    while (item) {
        HandOver* next = item->next;
        item->error = std::make_exception_ptr(EThread(kWithdrawn));
        item->done.Set();  // the item is gone once its worker sees this
        item = next;
    }
}

void MarkWorker(HandOverWorker& worker, std::uint32_t bits)
{
    worker.state.fetch_or(bits, std::memory_order_seq_cst);
    sys::WakeAll(worker.state);
    The().wakeUp.Notify();  // a main thread waiting for this worker learns of it
}

bool StepRunningFor(const HandOverWorker& worker)
{
    for (const RunningStep* step = runningSteps; step; step = step->outer)
        if (step->worker == &worker) return true;
    return false;
}

void NotifyMainThread()
{
    The().wakeUp.Notify();
}

// --- The main thread's side -------------------------------------------------------------------------

bool CheckSynchronize()
{
    const MainThreadAt at(MainThreadPlace::Serving);
    return RunQueued();
}

bool ServeBurst(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    const MainThreadAt at(MainThreadPlace::Serving);
    const Clock::time_point deadline = Clock::now() + slice;
    HandOverQueue& queue = The().queue;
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
        const Clock::time_point until = std::min(deadline, serving.lastRan + linger);
        if (Clock::now() >= until || !WaitForItem(until)) return ran;
    }
}

void WakeUpArrived()
{
    The().wakeUp.Arrived();
}

void ServeWakeUp(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    The().wakeUp.DeliveredElsewhere([&] { ServeBurst(slice, linger); });
}

bool WaitServing(const std::function<bool()>& ended, const HandOverWorker& worker)
{
    HandOvers& the = The();
    const MainThreadAt waiting(MainThreadPlace::Waiting);
    for (;;) {
        const std::uint32_t seen = the.wakeUp.Word();
        if (ended()) return true;
        if (the.queue.Closed()) {
            if ((worker.state.load(std::memory_order_acquire) & kWorkerParked) != 0) return false;
        } else if (CheckSynchronize()) {
            continue;
        }
        the.wakeUp.SleepOnWord(seen, WakeUp::kForever);
    }
}

MainThreadAt::MainThreadAt(MainThreadPlace place) : outer_(The().wakeUp.Arrive(place)) {}

MainThreadAt::~MainThreadAt()
{
    The().wakeUp.Return(outer_);
}

void CallbackEntered()
{
    The().wakeUp.CallbackEntered();
}

void CallbackLeft()
{
    The().wakeUp.CallbackLeft();
}

void CloseSynchronize()
{
    The().queue.Close(true);
    The().wakeUp.Notify();  // a main thread waiting for a parked worker learns of it
}

void ReopenSynchronize()
{
    The().queue.Close(false);
    The().wakeUp.Reset();
}

std::size_t QueuedHandOvers()
{
    return The().queue.Queued();
}

const WakeUp& MainThreadWakeUp()
{
    return The().wakeUp;
}

}  // namespace tk
