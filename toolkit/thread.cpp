// The thread class. The hand-over to the main thread is in handover.cpp.
#include "toolkit/thread.h"

namespace tk {

int OsThreadPriority(TThreadPriority priority)
{
    static constexpr int values[] = {-15, -2, -1, 0, 1, 2, 15};
    return values[priority];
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
        try {
            os_->Resume();
        } catch (...) {
            return;  // it can never run: nothing to wait for
        }
    } else {
        Terminate();
    }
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
