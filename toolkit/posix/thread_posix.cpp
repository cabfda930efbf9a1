// Threads on pthreads: created suspended behind a start gate, with the stack size asked for, and
// the toolkit's seven priority levels as nice values.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "toolkit/posix/thread_posix.h"
#include "toolkit/sync.h"
#include "toolkit/sysutils.h"

namespace tk::posix {

namespace {

// The system's text for an error number (the GNU and the POSIX strerror_r alike).
[[maybe_unused]] std::string ErrorText(const char* gnuResult, const char*) { return gnuResult; }
[[maybe_unused]] std::string ErrorText(int, const char* posixBuffer) { return posixBuffer; }
std::string SystemErrorMessage(int error)
{
    char buffer[256] = "";
    return ErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

// The library's seven levels as nice values relative to the process's own: idle 19, lowest 10,
// lower 5, normal 0, higher -5, highest -10, time-critical -15. A thread's nice value is its own
// on Linux (setpriority with its thread id). Without CAP_SYS_NICE a process may only raise a nice
// value (lower its priority), and lower it again only down to 20 - RLIMIT_NICE (the default limit
// 0 allows nothing below the value it started with): so the three levels above normal are asked
// for, and where the system refuses, a thread gets the highest priority it may have, which is
// normal's unless the limit allows more. Real-time policies (what time-critical is on Windows)
// need the capability as well and are left alone.
constexpr std::array<int, 7> kNiceOffsets{19, 10, 5, 0, -5, -10, -15};  // by TThreadPriority

int NiceOffset(TThreadPriority priority)
{
    return kNiceOffsets.at(static_cast<std::size_t>(priority));
}

// Shared by the thread and its OsThread object, whichever goes first.
struct ThreadState {
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
    sys::Signal started;  // the thread has its id
    sys::Signal gate;     // Resume, or the object went away without it
    std::atomic<bool> run{true};
    pid_t tid = 0;
};

void* ThreadMain(void* raw)
{
    const std::shared_ptr<ThreadState> state(*static_cast<std::shared_ptr<ThreadState>*>(raw));
    delete static_cast<std::shared_ptr<ThreadState>*>(raw);
    state->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    state->started.Set();
    state->gate.Wait();
    if (state->run.load(std::memory_order_acquire)) state->entry(state->argument);
    return nullptr;
}

class PosixThread final : public OsThread {
public:
    PosixThread(std::size_t stackSize, void (*entry)(void*), void* argument)
        : state_(std::make_shared<ThreadState>()), baseNice_(CurrentNice())
    {
        state_->entry = entry;
        state_->argument = argument;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        int error = pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
        auto* handOff = new std::shared_ptr<ThreadState>(state_);
        if (error == 0) error = pthread_create(&thread_, &attributes, &ThreadMain, handOff);
        pthread_attr_destroy(&attributes);
        if (error != 0) {
            delete handOff;
            throw EThread(FormatS("Thread creation error: %s", {SystemErrorMessage(error)}));
        }
        state_->started.Wait();  // its id, for the priority
    }

    // Neither stops nor waits: a thread never resumed is let go without running its entry.
    ~PosixThread() override
    {
        if (!resumed_) {
            state_->run.store(false, std::memory_order_release);
            state_->gate.Set();
        }
        std::call_once(joined_, [this] { pthread_detach(thread_); });
    }

    void Resume() override
    {
        resumed_ = true;
        state_->gate.Set();
    }

    void SetPriority(TThreadPriority priority) override
    {
        const int wanted = std::clamp(baseNice_ + NiceOffset(priority), -20, 19);
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(state_->tid), wanted) == 0) return;
        const int error = errno;
        if (error == ESRCH) return;  // the thread has ended: as on Windows, nothing to refuse
        if (error != EACCES && error != EPERM)
            throw EThread(FormatS("Thread error: %s", {SystemErrorMessage(error)}));
        // Above what this process may ask for: the highest it may, if that is above the
        // thread's present one.
        rlimit limit{};
        ::getrlimit(RLIMIT_NICE, &limit);
        const int floor = limit.rlim_cur >= 40 ? -20 : 20 - static_cast<int>(limit.rlim_cur);
        const int best = std::max(wanted, floor);
        errno = 0;
        const int present = ::getpriority(PRIO_PROCESS, static_cast<id_t>(state_->tid));
        if (errno == 0 && best < present) ::setpriority(PRIO_PROCESS, static_cast<id_t>(state_->tid), best);
    }

    void Wait() override
    {
        // A failed join (the thread itself asking) leaves the flag unset: it is not joined.
        std::call_once(joined_, [this] {
            if (const int error = pthread_join(thread_, nullptr); error != 0)
                throw EThread(FormatS("Thread error: %s", {SystemErrorMessage(error)}));
        });
    }

    std::uint32_t Id() const override { return static_cast<std::uint32_t>(state_->tid); }

private:
    static int CurrentNice()
    {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        return errno == 0 ? nice : 0;
    }

    std::shared_ptr<ThreadState> state_;
    pthread_t thread_{};
    int baseNice_;
    bool resumed_ = false;
    std::once_flag joined_;  // joined by Wait, or detached when the object goes
};

}  // namespace

std::unique_ptr<OsThread> CreatePosixThread(std::size_t stackSize, void (*entry)(void*), void* argument)
{
    return std::make_unique<PosixThread>(stackSize, entry, argument);
}

}  // namespace tk::posix
