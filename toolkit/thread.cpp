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
// Workers append under a short lock; the main thread takes everything at once and runs it outside
// the lock, in queue order. A worker normally wakes the main thread with a posted message, which
// under Wine is a server round trip costing a fair part of a text write. So while the main thread
// is serving a burst it says so (`serving_`), and a worker that sees it only wakes the main thread
// through the queue's own word: an in-process wait, a few microseconds.

namespace {

class HandOverQueue {
public:
    enum class Wake { None, Direct, Message };

    // Appends `item` and says how the main thread must be woken for it.
    Wake Push(HandOver& item)
    {
        {
            std::lock_guard guard(lock_);
            item.next = nullptr;
            *tail_ = &item;
            tail_ = &item.next;
            if (closed_) return Wake::None;
            sequence_.fetch_add(1, std::memory_order_seq_cst);
        }
        if (serving_.load(std::memory_order_seq_cst)) return Wake::Direct;
        // One wake-up message at a time: a queue full of them would never run empty, and Wine
        // reads the X server's input (and the loop reaches painting) only once it does.
        return wakePosted_.exchange(1, std::memory_order_seq_cst) ? Wake::None : Wake::Message;
    }

    // Main thread: the wake-up message was dispatched; the next item may post one again.
    void WakeUpArrived() { wakePosted_.store(0, std::memory_order_seq_cst); }

    void WakeDirect() { sys::WakeAll(sequence_); }

    HandOver* TakeAll()
    {
        std::lock_guard guard(lock_);
        if (closed_) return nullptr;
        HandOver* items = head_;
        head_ = nullptr;
        tail_ = &head_;
        return items;
    }

    // Main thread. Announces (or ends) a burst; ending it returns whether something arrived while
    // the announcement still stood, which then has no wake-up message of its own coming.
    void BeginServing() { serving_.store(1, std::memory_order_seq_cst); }
    bool EndServing()
    {
        serving_.store(0, std::memory_order_seq_cst);
        std::lock_guard guard(lock_);
        return head_ != nullptr && !closed_;
    }

    // Main thread, during a burst: waits up to `timeout` for an item to be queued.
    // A worker's next item follows its last within some tens of microseconds; going to sleep and
    // being woken in between costs about as much again. So watch the word for a short while
    // (kSpin) before sleeping on it: the only busy wait, on the main thread only, and bounded.
    void WaitForItem(std::chrono::microseconds timeout)
    {
        const std::uint32_t seen = sequence_.load(std::memory_order_seq_cst);
        {
            std::lock_guard guard(lock_);
            if (head_ || closed_) return;
        }
        constexpr std::chrono::microseconds kSpin{300};
        const auto spinUntil = std::chrono::steady_clock::now() + std::min(kSpin, timeout);
        do {
            for (int i = 0; i < 64; ++i) {
                if (sequence_.load(std::memory_order_acquire) != seen) return;
                CpuRelax();
            }
        } while (std::chrono::steady_clock::now() < spinUntil);
        if (timeout > kSpin)
            sys::WaitOnWordFor(sequence_, seen, static_cast<std::uint32_t>((timeout - kSpin).count()));
    }

    static void CpuRelax()
    {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }

    bool Empty()
    {
        std::lock_guard guard(lock_);
        return head_ == nullptr || closed_;
    }

    void Close(bool closed)
    {
        std::lock_guard guard(lock_);
        closed_ = closed;
        head_ = nullptr;  // dropped unrun: their callers stay blocked
        tail_ = &head_;
    }

private:
    sys::Mutex lock_;
    HandOver* head_ = nullptr;
    HandOver** tail_ = &head_;
    bool closed_ = false;
    std::atomic<std::uint32_t> sequence_{0};  // bumped per queued item; the word the main thread waits on
    std::atomic<std::uint32_t> serving_{0};
    std::atomic<std::uint32_t> wakePosted_{0};
};

// Never destroyed: workers blocked in a hand-over, or about to queue one, may still reach it
// while the process ends.
HandOverQueue& Queue()
{
    static HandOverQueue* const queue = new HandOverQueue;
    return *queue;
}

// Runs what is queued now; true if anything ran.
bool RunQueued()
{
    HandOver* item = Queue().TakeAll();
    if (!item) return false;
    while (item) {
        // Read the link first: once done is set the caller returns and its item is gone.
        HandOver* const next = item->next;
        try {
            item->run(item->context);
        } catch (...) {
            item->error = std::current_exception();
        }
        item->done.Set();
        item = next;
    }
    return true;
}

}  // namespace

void SynchronizeCall(HandOver& item)
{
    Backend& backend = GetBackend();
    if (backend.IsMainThread()) {
        item.run(item.context);
        return;
    }
    switch (Queue().Push(item)) {
    case HandOverQueue::Wake::Direct:
        Queue().WakeDirect();
        break;
    case HandOverQueue::Wake::Message:
        backend.WakeMainThread();
        break;
    case HandOverQueue::Wake::None:
        break;
    }
    item.done.Wait();
    if (item.error) std::rethrow_exception(item.error);
}

bool CheckSynchronize()
{
    return RunQueued();
}

bool ServeWakeUp()
{
    HandOverQueue& queue = Queue();
    queue.WakeUpArrived();
    queue.BeginServing();
    RunQueued();
    return queue.EndServing();
}

bool CheckSynchronize(std::chrono::microseconds slice, std::chrono::microseconds linger)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + slice;
    HandOverQueue& queue = Queue();
    bool ran = false;
    for (;;) {
        queue.BeginServing();
        for (;;) {
            if (RunQueued()) {
                ran = true;
                if (Clock::now() >= deadline) break;
                continue;
            }
            queue.WaitForItem(linger);
            if (queue.Empty()) break;
        }
        if (!queue.EndServing()) break;
        // Something came in unannounced as the burst ended: serve it now, or, with the slice used
        // up, leave it for the next pass and tell the caller not to sleep.
        if (Clock::now() >= deadline) return true;
    }
    return ran;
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
