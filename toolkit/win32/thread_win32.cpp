// Threads on the system's own: created suspended, their handle owned by the OsThread.
#include "toolkit/win32/win32_internal.h"

#include "toolkit/sysutils.h"

namespace tk::win32 {

namespace {

// The system refused an operation on a thread: its own words, as the caller's EThread.
[[noreturn]] void ThrowThreadError(const char* format)
{
    throw EThread(FormatS(format, {SystemErrorMessage(::GetLastError())}));
}

class Win32Thread final : public OsThread {
public:
    Win32Thread(std::size_t stackSize, void (*entry)(void*), void* argument) : entry_(entry), argument_(argument)
    {
        DWORD id = 0;
        handle_.reset(::CreateThread(nullptr, stackSize, &Start, this,
                                     CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id));
        if (!handle_) ThrowThreadError("Thread creation error: %s");
        id_ = id;
    }

    void Resume() override
    {
        if (::ResumeThread(handle_.get()) == static_cast<DWORD>(-1)) ThrowThreadError("Thread error: %s");
    }
    void SetPriority(TThreadPriority priority) override
    {
        static constexpr int kSystemValues[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                                THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                                THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                                THREAD_PRIORITY_TIME_CRITICAL};
        if (!::SetThreadPriority(handle_.get(), kSystemValues[priority])) ThrowThreadError("Thread error: %s");
    }
    void Wait() override
    {
        // Returning early would let the caller free what the thread still uses.
        if (::WaitForSingleObject(handle_.get(), INFINITE) == WAIT_FAILED) ThrowThreadError("Thread error: %s");
    }
    std::uint32_t Id() const override { return id_; }

private:
    static DWORD WINAPI Start(void* self)
    {
        // Copy out first: the entry may release the object that owns this Win32Thread.
        auto* thread = static_cast<Win32Thread*>(self);
        void (*entry)(void*) = thread->entry_;
        void* argument = thread->argument_;
        entry(argument);
        return 0;
    }

    void (*entry_)(void*);
    void* argument_;
    UniqueKernelHandle handle_;
    std::uint32_t id_ = 0;
};

}  // namespace

std::unique_ptr<OsThread> NewThread(std::size_t stackSize, void (*entry)(void*), void* argument)
{
    return std::make_unique<Win32Thread>(stackSize, entry, argument);
}

}  // namespace tk::win32
