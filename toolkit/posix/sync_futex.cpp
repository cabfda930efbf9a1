// Address-based waiting on Linux: the futex system call. This is the one Linux-only file of the
// POSIX code; another POSIX system gives the same five entries from its own address wait
// (FreeBSD's _umtx_op with UMTX_OP_WAIT_UINT_PRIVATE/UMTX_OP_WAKE_PRIVATE, OpenBSD's futex(2),
// macOS's os_sync_wait_on_address) or, portably, a mutex and condition variable per word.
#include "toolkit/sync.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tk::sys {

namespace {

long Futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* timeout)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

}  // namespace

void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    Futex(word, FUTEX_WAIT_PRIVATE, expected, nullptr);
}

bool WaitOnWordFor(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeoutMicroseconds)
{
    const timespec timeout{static_cast<time_t>(timeoutMicroseconds / 1000000),
                           static_cast<long>(timeoutMicroseconds % 1000000) * 1000};
    return Futex(word, FUTEX_WAIT_PRIVATE, expected, &timeout) == 0 || word.load() != expected;
}

void WakeOne(std::atomic<std::uint32_t>& word)
{
    Futex(word, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void WakeAll(std::atomic<std::uint32_t>& word)
{
    Futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

unsigned ProcessorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace tk::sys
