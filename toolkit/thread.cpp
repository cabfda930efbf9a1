#include "toolkit/thread.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace tk {

int OsThreadPriority(TThreadPriority priority)
{
    static constexpr int values[] = {-15, -2, -1, 0, 1, 2, 15};
    return values[priority];
}

// --- The hand-over queue --------------------------------------------------------------------
//
// Workers append under a short lock; the main thread takes what is queued and runs it outside the
// lock, in queue order. Waking the main thread with a posted message is a server round trip under
// Wine, costing a fair part of a text write, and posted messages are taken before input. So the
// main thread says whether it will come back to the queue by itself (`present_`): then a worker
// wakes it only through the queue's own word, an in-process wait of a few microseconds.

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The library's only busy wait, always bounded: watches until `done()` holds or `until` has
// passed; true if it holds. Used where sleeping and being woken would cost more than the wait:
// the main thread between a worker's items, and a worker about to get its step back.
template <class Done>
bool WatchUntil(Clock::time_point until, Done done)
{
    do {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
#if defined(__i386__) || defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
    } while (Clock::now() < until);
    return done();
}

class HandOverQueue {
public:
    enum class Wake { None, Direct, Message };

    // Appends `item` and says how the main thread must be woken for it; `alone`: no other item
    // was queued or being run.
    Wake Push(HandOver& item, bool& alone)
    {
        alone = outstanding_.fetch_add(1, std::memory_order_relaxed) == 0;
        {
            std::lock_guard guard(lock_);
            item.next = nullptr;
            *tail_ = &item;
            tail_ = &item.next;
            last_ = &item;
            if (closed_) return Wake::None;
            sequence_.fetch_add(1, std::memory_order_seq_cst);
        }
        if (present_.load(std::memory_order_seq_cst)) return Wake::Direct;
        return ClaimWakeUp() ? Wake::Message : Wake::None;
    }

    // One wake-up on its way at a time: true if the caller is the one to send it.
    bool ClaimWakeUp() { return wakePending_.exchange(1, std::memory_order_seq_cst) == 0; }
    void ReleaseWakeUp() { wakePending_.store(0, std::memory_order_seq_cst); }

    void WakeDirect() { sys::WakeAll(sequence_); }

    // Main thread: an item has run (said before its worker learns it, so that the worker's next
    // item counts as alone again).
    void ItemRan() { outstanding_.fetch_sub(1, std::memory_order_relaxed); }

    // Main thread: whether it comes back to the queue without a message.
    void SetPresent(bool present) { present_.store(present ? 1 : 0, std::memory_order_seq_cst); }

    // Takes everything queued; `last` gets the last item taken.
    HandOver* TakeAll(HandOver*& last)
    {
        std::lock_guard guard(lock_);
        if (closed_ || !head_) return nullptr;
        HandOver* items = head_;
        last = last_;
        head_ = nullptr;
        tail_ = &head_;
        last_ = nullptr;
        return items;
    }

    // Puts the untaken rest of a TakeAll (first ... last, still linked) back at the front.
    void PutBack(HandOver* first, HandOver* last)
    {
        std::lock_guard guard(lock_);
        if (closed_) return;  // dropped unrun, like the rest
        last->next = head_;
        if (!head_) {
            tail_ = &last->next;
            last_ = last;
        }
        head_ = first;
    }

    // Main thread, during a burst: waits up to `timeout` for an item to be queued.
    // A worker's next item follows its last within some tens of microseconds; going to sleep and
    // being woken in between costs about as much again. So watch the word for a short while
    // (kSpin) before sleeping on it.
    void WaitForItem(std::chrono::microseconds timeout)
    {
        const std::uint32_t seen = sequence_.load(std::memory_order_seq_cst);
        if (!Empty()) return;
        constexpr std::chrono::microseconds kSpin{300};
        if (WatchUntil(Clock::now() + std::min(kSpin, timeout),
                       [&] { return sequence_.load(std::memory_order_acquire) != seen; }))
            return;
        if (timeout > kSpin)
            sys::WaitOnWordFor(sequence_, seen, static_cast<std::uint32_t>((timeout - kSpin).count()));
    }

    bool Empty()
    {
        std::lock_guard guard(lock_);
        return head_ == nullptr || closed_;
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
        last_ = nullptr;
    }

private:
    sys::Mutex lock_;
    HandOver* head_ = nullptr;
    HandOver** tail_ = &head_;
    HandOver* last_ = nullptr;
    bool closed_ = false;
    std::atomic<std::uint32_t> sequence_{0};  // bumped per queued item; the word the main thread waits on
    std::atomic<std::uint32_t> present_{1};
    std::atomic<std::uint32_t> wakePending_{0};
    std::atomic<std::uint32_t> outstanding_{0};  // items queued or being run
};

// Never destroyed: workers blocked in a hand-over, or about to queue one, may still reach it
// while the process ends.
HandOverQueue& Queue()
{
    static HandOverQueue* const queue = new HandOverQueue;
    return *queue;
}

// Where the main thread is (main thread only): nested callbacks and sleeps it is away in, and
// the serves it is in. It is present when serving or when away nowhere.
struct Whereabouts {
    int away = 0;
    int serving = 0;
    bool Present() const { return serving > 0 || away == 0; }
};
Whereabouts whereabouts;

// When the main thread last finished running a hand-over (main thread only).
Clock::time_point lastRan;

// Runs what is queued now, in order, stopping once `deadline` has passed (the rest stays queued,
// in front of anything newer). True if anything ran.
bool RunQueued(Clock::time_point deadline = Clock::time_point::max())
{
    HandOverQueue& queue = Queue();
    HandOver* last = nullptr;
    HandOver* item = queue.TakeAll(last);
    if (!item) return false;
    while (item) {
        // Read the link first: once done is set the caller returns and its item is gone.
        HandOver* const next = item->next;
        try {
            item->run(item->context);
        } catch (...) {
            item->error = std::current_exception();
        }
        queue.ItemRan();
        item->done.Set();
        lastRan = Clock::now();
        item = next;
        if (item && lastRan >= deadline) {
            queue.PutBack(item, last);
            break;
        }
    }
    return true;
}

// A burst: see CheckSynchronize(slice, linger).
// A worker whose step has just run hands over its next one some tens of microseconds later, also
// when that falls between two bursts; so the wait for it counts from the last step that ran, in
// this burst or the one before. Nothing run for `linger`: nobody is handing over, no waiting.
bool Burst(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    const Clock::time_point deadline = Clock::now() + slice;
    HandOverQueue& queue = Queue();
    bool ran = false;
    for (;;) {
        if (RunQueued(deadline)) {
            ran = true;
            if (Clock::now() >= deadline) return true;
            continue;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = std::min(deadline, lastRan + linger);
        if (now >= until) return ran;
        queue.WaitForItem(std::chrono::duration_cast<std::chrono::microseconds>(until - now));
        if (queue.Empty()) return ran;
    }
}

// --- A worker's wait for its step ---------------------------------------------------------------
//
// A worker's step is usually done after about as long as its last waits took: one text write.
// Sleeping through the wait and being woken at its end costs the wake-up of a sleeping
// processor, which under a virtual machine is some tens of microseconds, a tenth of a text
// write, on every value; the main thread pays for the wake-up call too. That matters only where
// the main thread would then wait for this worker's next step, that is where no other step was
// queued or running: with others it has their steps to run meanwhile. Watching the word for the
// whole wait would burn a processor. So a worker that hands over alone sleeps until shortly
// before the expected end, watches the word for a bounded while, and only then sleeps for good.
// The main thread's wake-up ends any of these sleeps early, so a wrong forecast costs no more
// than the plain wait. How late a timed sleep really ends is measured and allowed for; where
// timers are too coarse to help, the worker simply sleeps.

struct WaitForecast {
    Clock::duration expected{};                // the wait to expect; zero: none seen yet
    Clock::duration late = microseconds{50};  // how late a timed sleep ends, about
};
thread_local WaitForecast forecast;

constexpr microseconds kWatch{150};  // the longest watch before sleeping for good
constexpr microseconds kEarly{20};   // how much sooner than the forecast end to be up

void AwaitStep(sys::Signal& done, Clock::time_point queuedAt, bool alone)
{
    WaitForecast& f = forecast;
    if (alone && f.expected > Clock::duration::zero()) {
        bool watch = f.expected <= kWatch;  // a short wait: watch all of it
        if (!watch && f.late + kEarly >= f.expected) {
            f.late -= f.late / 8;  // too coarse a timer, or a fluke: try it again now and then
        } else if (!watch) {
            watch = true;
            const Clock::time_point wakeAt = queuedAt + f.expected - f.late - kEarly;
            const Clock::time_point now = Clock::now();
            if (wakeAt > now &&
                !done.WaitFor(static_cast<std::uint32_t>(
                    std::chrono::duration_cast<microseconds>(wakeAt - now).count() + 1))) {
                f.late = (f.late + std::max(Clock::now() - wakeAt, Clock::duration::zero())) / 2;
            }
        }
        if (watch) WatchUntil(Clock::now() + kWatch, [&] { return done.IsSet(); });
    }
    done.Wait();
    // Shorter waits count at once, longer ones gradually: the forecast keeps to the short end of
    // the waits, and a worker is rather up too early than too late.
    const Clock::duration took = Clock::now() - queuedAt;
    f.expected = f.expected == Clock::duration::zero() ? took : std::min(took, (f.expected * 4 + took) / 5);
}

}  // namespace

void SynchronizeCall(HandOver& item)
{
    Backend& backend = GetBackend();
    if (backend.IsMainThread()) {
        item.run(item.context);
        return;
    }
    const Clock::time_point queuedAt = Clock::now();
    bool alone = false;
    switch (Queue().Push(item, alone)) {
    case HandOverQueue::Wake::Direct:
        Queue().WakeDirect();
        break;
    case HandOverQueue::Wake::Message:
        backend.WakeMainThread();
        break;
    case HandOverQueue::Wake::None:
        break;
    }
    AwaitStep(item.done, queuedAt, alone);
    if (item.error) std::rethrow_exception(item.error);
}

bool CheckSynchronize()
{
    return RunQueued();
}

bool CheckSynchronize(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    const HandOverServing serving;
    return Burst(slice, linger);
}

void WakeUpArrived()
{
    Queue().ReleaseWakeUp();
}

bool ServeWakeUp(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    HandOverQueue& queue = Queue();
    queue.ReleaseWakeUp();
    bool claimed = false;
    {
        const HandOverServing serving;
        Burst(slice, linger);
        // Take the one wake-up while workers still see the main thread serving: none of them
        // then posts a message as it leaves, which the modal loop would take before its input.
        claimed = queue.ClaimWakeUp();
    }
    if (whereabouts.Present()) {
        // Back at the top of the loop, or in a serve that goes on: it comes back by itself.
        if (claimed) queue.ReleaseWakeUp();
        return false;
    }
    if (!claimed) return false;  // a wake-up is on its way already
    // The claim stands for the caller's later wake-up, as long as something is left to serve.
    for (;;) {
        if (!queue.Empty()) return true;
        queue.ReleaseWakeUp();
        if (queue.Empty() || !queue.ClaimWakeUp()) return false;
    }
}

namespace {

// The main thread has just stopped being present: items queued while it was came with no
// message, so send one for them.
void BecameAway()
{
    HandOverQueue& queue = Queue();
    queue.SetPresent(false);
    if (!queue.Empty() && queue.ClaimWakeUp()) GetBackend().WakeMainThread();
}

}  // namespace

void MainThreadLeaves()
{
    const bool wasPresent = whereabouts.Present();
    ++whereabouts.away;
    if (wasPresent && !whereabouts.Present()) BecameAway();
}

void MainThreadReturns()
{
    --whereabouts.away;
    if (whereabouts.Present()) Queue().SetPresent(true);
}

HandOverServing::HandOverServing()
{
    ++whereabouts.serving;
    Queue().SetPresent(true);
}

HandOverServing::~HandOverServing()
{
    --whereabouts.serving;
    if (!whereabouts.Present()) BecameAway();
}

void CloseSynchronize()
{
    Queue().Close(true);
}

void ReopenSynchronize()
{
    Queue().Close(false);
}

// --- TThread --------------------------------------------------------------------------------

TThread::TThread(Key, bool CreateSuspended, std::size_t StackSize)
    : createSuspended_(CreateSuspended), os_(GetBackend().CreateThread(StackSize, &TThread::ThreadMain, this))
{
}

TThread::~TThread()
{
    // A thread that frees itself is here on its own thread, its body already over.
    if (freeingSelf_) return;
    if (!started_) {
        // The system thread exists but never ran: let it run to its end without the body.
        skipBody_ = true;
        started_ = true;
        os_->Resume();
    } else {
        Terminate();
    }
    os_->Wait();
}

void TThread::AfterConstruction()
{
    if (!createSuspended_) Start();
}

void TThread::Start()
{
    if (started_) throw EThread("Cannot call Start on a running or terminated thread");
    started_ = true;
    os_->Resume();
}

void TThread::WaitFor()
{
    if (!started_) throw EThread("Cannot wait for a thread that was never started");
    os_->Wait();
}

void TThread::SetPriority(TThreadPriority priority)
{
    os_->SetPriority(OsThreadPriority(priority));
    priority_ = priority;
}

void TThread::ThreadMain(void* argument)
{
    auto* self = static_cast<TThread*>(argument);
    if (!self->skipBody_) {
        try {
            self->Execute();
        } catch (...) {
            self->fatal_ = std::current_exception();
        }
    }
    if (self->FreeOnTerminate && !self->skipBody_) {
        self->freeingSelf_ = true;
        self->finished_.Set();
        delete self;
        return;
    }
    self->finished_.Set();
}

}  // namespace tk
