// The thread class. The hand-over to the main thread is in handover.cpp.
//
// A thread's state lives in its record (HandOverWorker::state), a word of bits that are only ever
// set, so that a waiter, which may outlive the object, reads it without the object:
//
//   kEntered    the body has begun (ThreadMain)          } exactly one of the two, decided by
//   kCancelled  the body will never begin (the release)  } whichever sets its bit first
//   kFinished   the body is over, or was never begun (ThreadMain, last)
//   kReleased   the object went without waiting for the end (a parked thread, or one that never
//               could run)
//   kWorkerParked (the hand-over's) the thread is blocked for good in a dropped hand-over
#include "toolkit/thread.h"

#include "toolkit/handover.h"
#include "toolkit/sysutils.h"

namespace tk {

namespace {

constexpr std::uint32_t kEntered = 2;
constexpr std::uint32_t kCancelled = 4;
constexpr std::uint32_t kFinished = 8;
constexpr std::uint32_t kReleased = 16;

// The TThread whose body runs on this thread, if any.
thread_local const TThread* currentThread = nullptr;

bool Has(const HandOverWorker& record, std::uint32_t bits)
{
    return (record.state.load(std::memory_order_acquire) & bits) != 0;
}

// Any thread but the main one: until the thread's body is over (true), it is blocked for good or
// its object went (false).
bool AwaitEnd(HandOverWorker& record)
{
    for (;;) {
        const std::uint32_t state = record.state.load(std::memory_order_acquire);
        if ((state & kFinished) != 0) return true;
        if ((state & (kWorkerParked | kReleased)) != 0) return false;
        sys::WaitOnWord(record.state, state);
    }
}

}  // namespace

int OsThreadPriority(TThreadPriority priority)
{
    static constexpr int values[] = {-15, -2, -1, 0, 1, 2, 15};
    return values[priority];
}

// --- TThread --------------------------------------------------------------------------------

TThread::TThread(Key, bool CreateSuspended, std::size_t StackSize)
    : createSuspended_(CreateSuspended),
      os_(GetBackend().CreateThread(StackSize, &TThread::ThreadMain, this)),
      record_(std::make_shared<HandOverWorker>())
{
}

void* TThread::operator new(std::size_t size)
{
    return ::operator new(size);
}

void TThread::operator delete(void* memory)
{
    ::operator delete(memory);
}

// Raises by design, before anything is destroyed (thread.h).
void TThread::operator delete(TThread* thread, std::destroying_delete_t)  // NOLINT(bugprone-exception-escape)
{
    // Raises, destroying nothing, where waiting could never end.
    const bool waited = thread->StopForRelease();
    thread->waited_ = waited;
    void* const whole = dynamic_cast<void*>(thread);
    thread->~TThread();
    ::operator delete(whole);
}

bool TThread::StopForRelease()
{
    // A thread that frees itself is here on its own thread, its body already over.
    if (freeingSelf_) return false;
    if (OnItsOwnThread()) throw EThread("A thread cannot release its own object (set FreeOnTerminate instead)");
    Backend& backend = GetBackend();
    if (backend.IsMainThread() && StepRunningFor(*record_))
        throw EThread("A thread cannot be released from one of its own hand-overs");
    // A body not yet begun never will be.
    record_->state.fetch_or(kCancelled, std::memory_order_acq_rel);
    if (!started_) {
        // The system thread exists but never ran: let it run to its end without the body.
        try {
            os_->Resume();
        } catch (...) {
            MarkWorker(*record_, kReleased);
            return false;  // it can never run: nothing to wait for
        }
        started_ = true;
    }
    Terminate();
    WithdrawHandOvers(*record_);
    const bool ended = backend.IsMainThread()
                           ? Serve(ServeFor::Until([this] { return Has(*record_, kFinished); }, *record_))
                           : AwaitEnd(*record_);
    if (!ended) MarkWorker(*record_, kReleased);  // blocked for good: let it go
    return ended;
}

TThread::~TThread()
{
    if (!waited_) return;
    try {
        os_->Wait();  // the system thread's last steps after its body: it touches nothing of ours
    } catch (...) {
        // The system could not wait for the thread (its handle is gone): nothing to wait for.
    }
}

void TThread::AfterConstruction()
{
    if (!createSuspended_) Start();
}

void TThread::Start()
{
    if (started_) throw EThread("Cannot call Start on a running or terminated thread");
    // Said before the thread runs: once it runs, a thread that frees itself may be gone.
    started_ = true;
    try {
        os_->Resume();
    } catch (...) {
        started_ = false;  // the system refused: it never ran, and the release waits for nothing
        throw;
    }
}

bool TThread::Finished() const
{
    return Has(*record_, kFinished);
}

void TThread::WaitFor()
{
    if (OnItsOwnThread()) throw EThread("A thread cannot wait for itself");
    if (!started_) throw EThread("Cannot wait for a thread that was never started");
    // The record, not the object: a thread that frees itself may be gone before the wait ends.
    const std::shared_ptr<HandOverWorker> record = record_;
    Backend& backend = GetBackend();
    if (backend.IsMainThread()) {
        if (StepRunningFor(*record)) throw EThread("A thread cannot be waited for in one of its own hand-overs");
        Serve(ServeFor::Until([&record] { return Has(*record, kFinished | kReleased); }, *record));
    } else {
        AwaitEnd(*record);
    }
    if (Has(*record, kFinished)) return;
    if (Has(*record, kWorkerParked))
        throw EThread("Cannot wait for a thread blocked in a hand-over that the ended event loop dropped");
    throw EThread("The thread's object was released while it was waited for");
}

void TThread::SetPriority(TThreadPriority priority)
{
    os_->SetPriority(OsThreadPriority(priority));
    priority_ = priority;
}

bool TThread::OnItsOwnThread() const
{
    return currentThread == this;
}

void TThread::ThreadMain(void* argument)
{
    auto* self = static_cast<TThread*>(argument);
    // Its share of the record: the object may go before the thread does (FreeOnTerminate, or a
    // thread blocked for good that its release lets go).
    const std::shared_ptr<HandOverWorker> record = self->record_;
    const bool run = (record->state.fetch_or(kEntered, std::memory_order_acq_rel) & kCancelled) == 0;
    if (run) {
        currentThread = self;
        SetCurrentWorker(record.get());
        try {
            self->Execute();
        } catch (...) {
            self->fatal_ = std::current_exception();
        }
        SetCurrentWorker(nullptr);
        currentThread = nullptr;
        if (self->FreeOnTerminate) {
            self->freeingSelf_ = true;
            delete self;
        }
    }
    // The object may be gone once this is seen.
    MarkWorker(*record, kFinished);
}

}  // namespace tk
