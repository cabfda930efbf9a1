// The thread class. The hand-over to the main thread is in handover.cpp.
#include "toolkit/thread.h"

#include "toolkit/handover.h"

namespace tk {

namespace {

// The TThread whose body runs on this thread, if any.
thread_local const TThread* currentThread = nullptr;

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
      handOvers_(std::make_unique<HandOverWorker>())
{
}

TThread::~TThread()
{
    // A thread that frees itself is here on its own thread, its body already over.
    if (freeingSelf_) return;
    if (!started_) {
        // The system thread exists but never ran: let it run to its end without the body.
        skipBody_ = true;
        try {
            os_->Resume();
        } catch (...) {
            return;  // it can never run: nothing to wait for
        }
        started_ = true;
    } else {
        Terminate();
    }
    WithdrawHandOvers(*handOvers_);
    if (OnItsOwnThread()) return;  // it cannot wait for its own end
    if (GetBackend().IsMainThread() && !WaitServing([this] { return Finished(); }, *handOvers_))
        return;  // blocked for good in a dropped hand-over: let it go
    try {
        os_->Wait();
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
        started_ = false;  // the system refused: it never ran, and the destructor waits for nothing
        throw;
    }
}

void TThread::WaitFor()
{
    if (OnItsOwnThread()) throw EThread("A thread cannot wait for itself");
    if (!started_) throw EThread("Cannot wait for a thread that was never started");
    if (GetBackend().IsMainThread() && !WaitServing([this] { return Finished(); }, *handOvers_))
        throw EThread("Cannot wait for a thread blocked in a hand-over that the ended event loop dropped");
    os_->Wait();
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
    currentThread = self;
    SetCurrentWorker(self->handOvers_.get());
    if (!self->skipBody_) {
        try {
            self->Execute();
        } catch (...) {
            self->fatal_ = std::current_exception();
        }
    }
    SetCurrentWorker(nullptr);
    currentThread = nullptr;
    if (self->FreeOnTerminate && !self->skipBody_) {
        self->freeingSelf_ = true;
        self->finished_.Set();
        delete self;
    } else {
        self->finished_.Set();  // the object may be gone once this is seen
    }
    NotifyMainThread();  // a main thread waiting for this one serves while it waits
}

}  // namespace tk
