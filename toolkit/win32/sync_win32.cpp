// Address-based waiting on Windows. WaitOnAddress and WakeByAddress* (Windows 8 and later) stay in
// the process; they are looked up at run time so the program still starts on Vista and 7, where a
// stand-in of our own made of slim locks and condition variables serves instead.
//
// WaitOnAddress counts its timeout in whole milliseconds, and so does the stand-in: a timeout in
// microseconds is rounded up to the next millisecond (0 stays 0, a look without sleeping), so a
// timed wait never ends before its time. On Windows a timed wait ends at a tick of the system's
// clock, by default every 15.6 ms unless some program in the session asked for a finer one; under
// Wine the wait is a futex and ends about when asked. Either way a wake ends the wait at once.
#include <windows.h>

#include <cstddef>

#include "toolkit/sync.h"
#include "toolkit/win32/sync_fallback.h"

namespace tk::sys {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(win32::kWaitForever == INFINITE);

namespace {

using WaitOnAddressFn = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);
using WakeByAddressFn = void(WINAPI*)(void*);

template <class F>
F Lookup(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

struct AddressWait {
    WaitOnAddressFn wait = nullptr;
    WakeByAddressFn wakeOne = nullptr;
    WakeByAddressFn wakeAll = nullptr;

    AddressWait()
    {
        // From the system folder only, never the program's. Windows 7 without the update that
        // brought the search flags refuses the flag (ERROR_INVALID_PARAMETER), Windows 7 with it
        // has no such library, Vista neither: all of them get the stand-in. The library stays
        // loaded for the life of the process.
        const HMODULE module =
            ::LoadLibraryExW(L"api-ms-win-core-synch-l1-2-0.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return;
        const auto waitFn = Lookup<WaitOnAddressFn>(module, "WaitOnAddress");
        const auto wakeOneFn = Lookup<WakeByAddressFn>(module, "WakeByAddressSingle");
        const auto wakeAllFn = Lookup<WakeByAddressFn>(module, "WakeByAddressAll");
        if (!waitFn || !wakeOneFn || !wakeAllFn) return;  // all three or none
        wait = waitFn;
        wakeOne = wakeOneFn;
        wakeAll = wakeAllFn;
    }
};

const AddressWait& Api()
{
    static const AddressWait api;
    return api;
}

// --- The stand-in -------------------------------------------------------------------------------
//
// Sleepers wait in buckets chosen by their word's address. Each sleeper puts a node on its own
// stack into its bucket's list and sleeps on the node's own condition variable; a wake walks the
// bucket under its lock and wakes the nodes of its word only. A sleeper checks its word under the
// bucket's lock before it sleeps, and a waker takes that lock after changing the word, so a change
// made before a wake is never missed. The waker unlinks the nodes it wakes and signals them under
// the lock, so a node is never touched after its sleeper has left.

struct Sleeper {
    const void* address = nullptr;
    CONDITION_VARIABLE woken = CONDITION_VARIABLE_INIT;
    bool wakeSent = false;
    Sleeper* previous = nullptr;
    Sleeper* next = nullptr;
};

struct Bucket {
    SRWLOCK lock = SRWLOCK_INIT;
    Sleeper* first = nullptr;  // the longest-waiting sleeper first
    Sleeper* last = nullptr;

    void Append(Sleeper& sleeper)
    {
        sleeper.previous = last;
        (last ? last->next : first) = &sleeper;
        last = &sleeper;
    }
    void Remove(Sleeper& sleeper)
    {
        (sleeper.previous ? sleeper.previous->next : first) = sleeper.next;
        (sleeper.next ? sleeper.next->previous : last) = sleeper.previous;
        sleeper.previous = sleeper.next = nullptr;
    }
};

constexpr std::size_t kBuckets = 64;
Bucket buckets[kBuckets];

Bucket& BucketOf(const void* address)
{
    return buckets[win32::FallbackBucket(address)];
}

void FallbackWake(std::atomic<std::uint32_t>& word, bool all)
{
    Bucket& bucket = BucketOf(&word);
    ::AcquireSRWLockExclusive(&bucket.lock);
    for (Sleeper* sleeper = bucket.first; sleeper;) {
        Sleeper* const next = sleeper->next;
        if (sleeper->address == &word) {
            bucket.Remove(*sleeper);
            sleeper->wakeSent = true;
            ::WakeConditionVariable(&sleeper->woken);
            if (!all) break;
        }
        sleeper = next;
    }
    ::ReleaseSRWLockExclusive(&bucket.lock);
}

bool Wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, DWORD milliseconds)
{
    if (const auto wait = Api().wait) return wait(&word, &expected, sizeof expected, milliseconds) != FALSE;
    return win32::FallbackWait(word, expected, milliseconds);
}

}  // namespace

namespace win32 {

std::size_t FallbackBucket(const void* address)
{
    // Words are 4-byte aligned; mix the higher bits in so neighbouring words spread out.
    const auto bits = reinterpret_cast<std::uintptr_t>(address) >> 2;
    return (bits ^ (bits >> 6) ^ (bits >> 12)) % kBuckets;
}

bool UsesSystemAddressWait()
{
    return Api().wait != nullptr;
}

bool FallbackWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t milliseconds)
{
    Bucket& bucket = BucketOf(&word);
    Sleeper self{&word};
    bool woken = true;
    ::AcquireSRWLockExclusive(&bucket.lock);
    if (word.load(std::memory_order_acquire) == expected) {
        bucket.Append(self);
        while (!self.wakeSent) {
            if (!::SleepConditionVariableSRW(&self.woken, &bucket.lock, milliseconds, 0)) {
                woken = false;  // the time ran out (or the system failed the sleep)
                break;
            }
            // An early return without a wake is spurious: fine for a timed wait (callers
            // re-check), while a wait without a time limit simply sleeps on.
            if (milliseconds != kWaitForever) break;
        }
        // A wake that came together with the end of the time still counts: it was meant for us.
        if (self.wakeSent)
            woken = true;
        else
            bucket.Remove(self);
    }
    ::ReleaseSRWLockExclusive(&bucket.lock);
    return woken;
}

void FallbackWakeOne(std::atomic<std::uint32_t>& word)
{
    FallbackWake(word, false);
}

void FallbackWakeAll(std::atomic<std::uint32_t>& word)
{
    FallbackWake(word, true);
}

}  // namespace win32

void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    Wait(word, expected, INFINITE);
}

bool WaitOnWordFor(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeoutMicroseconds)
{
    // Rounded up to whole milliseconds (see the top of the file); at most 4294968, short of INFINITE.
    const auto milliseconds = static_cast<DWORD>((std::uint64_t{timeoutMicroseconds} + 999) / 1000);
    return Wait(word, expected, milliseconds) || word.load(std::memory_order_acquire) != expected;
}

void WakeOne(std::atomic<std::uint32_t>& word)
{
    if (const auto wake = Api().wakeOne) return wake(&word);
    win32::FallbackWakeOne(word);
}

void WakeAll(std::atomic<std::uint32_t>& word)
{
    if (const auto wake = Api().wakeAll) return wake(&word);
    win32::FallbackWakeAll(word);
}

unsigned ProcessorsAvailable()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned count = 0;
    for (; process; process &= process - 1) ++count;
    return count;
}

}  // namespace tk::sys
