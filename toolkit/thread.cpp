#include "toolkit/thread.h"

#include <mutex>

namespace tk {

int OsThreadPriority(TThreadPriority priority)
{
    static constexpr int values[] = {-15, -2, -1, 0, 1, 2, 15};
    return values[priority];
}

// --- The hand-over queue --------------------------------------------------------------------

namespace {

// Workers append, the main thread takes everything at once and runs it outside the lock.
class HandOverQueue {
public:
    // Appends `item`; false once the queue is closed (nothing will ever serve it).
    bool Push(HandOver& item)
    {
        std::lock_guard guard(lock_);
        item.next = nullptr;
        *tail_ = &item;
        tail_ = &item.next;
        return !closed_;
    }

    HandOver* TakeAll()
    {
        std::lock_guard guard(lock_);
        if (closed_) return nullptr;
        HandOver* items = head_;
        head_ = nullptr;
        tail_ = &head_;
        return items;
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
};

// Never destroyed: workers blocked in a hand-over, or about to queue one, may still reach it
// while the process ends.
HandOverQueue& Queue()
{
    static HandOverQueue* const queue = new HandOverQueue;
    return *queue;
}

}  // namespace

void SynchronizeCall(HandOver& item)
{
    Backend& backend = GetBackend();
    if (backend.IsMainThread()) {
        item.run(item.context);
        return;
    }
    if (Queue().Push(item)) backend.WakeMainThread();
    item.done.Wait();
    if (item.error) std::rethrow_exception(item.error);
}

bool CheckSynchronize()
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
