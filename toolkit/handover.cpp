// The hand-over of work from worker threads to the main thread: the textbook blocking call.
//
//   worker                                   main thread
//   ------                                   -----------
//   put the item (on its own stack, with     takes the oldest item, runs it outside the lock,
//   its thread's "done" signal) at the end   keeps what it threw in the item, sets the item's
//   of the queue, under a short lock         "done"; the next item, and so on, in queue order
//   make sure the main thread is woken
//   (wakeup.h)
//   wait until "done"; throw again what
//   the item threw
//
// Called on the main thread, Synchronize runs the item at once. Once the event loop has ended the
// queue is closed: what is queued is dropped unrun and its workers stay blocked ("parked"), so that
// none of them runs on into windows that are gone; the exit never waits for them. A dropped worker
// is told so and parks itself, once it is done with the wake-up it may still be posting: from then
// on it touches nothing of the library's or the platform's again. A thread whose object is being
// destroyed has its items withdrawn: given back unrun, raising EThread in the worker.
//
// Nothing here reads a clock or watches: where either side waits, it asks the serving policy
// (handover_serving.h), which decides only how fast, never what runs or in what order.
#include "toolkit/handover.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>

#include "toolkit/backend.h"
#include "toolkit/handover_serving.h"
#include "toolkit/sync.h"
#include "toolkit/sysutils.h"

namespace tk {

namespace {

constexpr const char* kWithdrawn = "A hand-over of a thread whose object is being destroyed is not run";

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
    std::int64_t NowMicroseconds() override { return policy::NowMicroseconds(); }
    bool ItemsQueued() override { return queue_.Queued() != 0; }
    bool ItemTaken(std::uint64_t ticket) override { return queue_.Taken(ticket); }
    bool Post() override { return GetBackend().WakeMainThread(); }
    bool PostLater() override { return GetBackend().WakeMainThreadLater(); }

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

// What the serving policy may ask while the main thread waits for the next item.
bool ItemQueued()
{
    return The().queue.Queued() != 0;
}

// --- Serving (main thread only) -------------------------------------------------------------------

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
    serving::ItemRan();
    item.done.Set();  // the item is gone once its worker sees this
}

// Runs the items queued so far, one at a time in queue order. True if any ran.
bool RunQueuedNow()
{
    const MainThreadAt at(MainThreadPlace::Serving);
    HandOverQueue& queue = The().queue;
    const std::uint64_t upTo = queue.Tickets();
    bool ran = false;
    while (HandOver* item = queue.Pop(upTo)) {
        Run(*item);
        ran = true;
    }
    return ran;
}

// Runs what is queued and what arrives, as long as the burst may. True if any ran.
bool RunBurst(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    const MainThreadAt at(MainThreadPlace::Serving);
    const serving::Burst burst(slice, linger);
    HandOvers& the = The();
    bool ran = false;
    for (;;) {
        if (HandOver* item = the.queue.Pop()) {
            Run(*item);
            ran = true;
            if (!burst.MayServeMore()) return true;
            continue;
        }
        if (!burst.AwaitNext(the.wakeUp, &ItemQueued)) return ran;
    }
}

// Runs what is queued until `ended()` holds (true), sleeping while nothing is queued and nothing
// has changed. Once the queue is closed nothing runs: false once `worker` has parked.
bool RunUntil(const std::function<bool()>& ended, const HandOverWorker& worker)
{
    HandOvers& the = The();
    const MainThreadAt waiting(MainThreadPlace::Waiting);
    for (;;) {
        const std::uint32_t seen = the.wakeUp.Word();
        if (ended()) return true;
        if (the.queue.Closed()) {
            if ((worker.state.load(std::memory_order_acquire) & kWorkerParked) != 0) return false;
        } else if (RunQueuedNow()) {
            continue;
        }
        the.wakeUp.SleepOnWord(seen, WakeUp::kForever);
    }
}

// --- A worker: its record, its signal, and parking -------------------------------------------------

thread_local HandOverWorker* currentWorker = nullptr;

// The signal a worker waits on for its step, one per thread and used again for each step. Not on
// the worker's stack: there it would lie at the same place in every worker, and systems file the
// sleepers of an address wait by the address (Wine 8 in one of 256 lists, by bits 4-11), so that
// with hundreds of workers every wake-up walked one long list (bench/RESULTS.md, "Figures the
// hand-over's comments refer to", F6).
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
    serving::AwaitDone(item.done, alone, refused, the.wakeUp);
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
    return Serve(ServeFor::QueuedNow());
}

bool Serve(const ServeFor& what)
{
    switch (what.kind_) {
    case ServeFor::Kind::QueuedNow:
        return RunQueuedNow();
    case ServeFor::Kind::Burst:
        return RunBurst(what.slice_, what.linger_);
    case ServeFor::Kind::BurstElsewhere: {
        bool ran = false;
        The().wakeUp.DeliveredElsewhere([&] { ran = RunBurst(what.slice_, what.linger_); });
        return ran;
    }
    case ServeFor::Kind::Until:
        return RunUntil(*what.ended_, *what.worker_);
    }
    return false;
}

void WakeUpArrived()
{
    The().wakeUp.Arrived();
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
