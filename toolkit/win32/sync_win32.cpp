// Address-based waiting on Windows. WaitOnAddress and WakeByAddress* (Windows 8 and later) stay in
// the process; they are looked up at run time so the program still starts on Vista and 7, where
// one slim lock and condition variable for all words stand in for them. WaitOnAddress counts its
// timeout in milliseconds; the system call beneath it, RtlWaitOnAddress, takes one in units of
// 100 ns, and is used for timed waits where it is there.
#include <windows.h>

#include "toolkit/sync.h"

namespace tk::sys {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

namespace {

using WaitOnAddressFn = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);
using WakeByAddressFn = void(WINAPI*)(void*);
using RtlWaitOnAddressFn = LONG(WINAPI*)(const volatile void*, const void*, SIZE_T, const LARGE_INTEGER*);

struct AddressWait {
    WaitOnAddressFn wait = nullptr;
    WakeByAddressFn wakeOne = nullptr;
    WakeByAddressFn wakeAll = nullptr;
    RtlWaitOnAddressFn waitFine = nullptr;  // the same wait, with a finer timeout

    AddressWait()
    {
        HMODULE module = ::GetModuleHandleW(L"api-ms-win-core-synch-l1-2-0.dll");
        if (!module) module = ::LoadLibraryW(L"api-ms-win-core-synch-l1-2-0.dll");
        if (!module) return;
        wait = reinterpret_cast<WaitOnAddressFn>(reinterpret_cast<void*>(::GetProcAddress(module, "WaitOnAddress")));
        wakeOne = reinterpret_cast<WakeByAddressFn>(
            reinterpret_cast<void*>(::GetProcAddress(module, "WakeByAddressSingle")));
        wakeAll =
            reinterpret_cast<WakeByAddressFn>(reinterpret_cast<void*>(::GetProcAddress(module, "WakeByAddressAll")));
        if (!wait || !wakeOne || !wakeAll) {
            wait = nullptr;
            return;
        }
        if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll"))
            waitFine = reinterpret_cast<RtlWaitOnAddressFn>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlWaitOnAddress")));
    }
};

const AddressWait& Api()
{
    static const AddressWait api;
    return api;
}

// The stand-in: a waiter re-checks its word under the lock, and a waker takes the lock before it
// signals, so a change made before the wake is never missed.
SRWLOCK fallbackLock = SRWLOCK_INIT;
CONDITION_VARIABLE fallbackChanged = CONDITION_VARIABLE_INIT;

bool FallbackWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, DWORD milliseconds)
{
    ::AcquireSRWLockExclusive(&fallbackLock);
    bool woken = true;
    if (word.load() == expected)
        woken = ::SleepConditionVariableSRW(&fallbackChanged, &fallbackLock, milliseconds, 0) != 0;
    ::ReleaseSRWLockExclusive(&fallbackLock);
    return woken;
}

void FallbackWake()
{
    ::AcquireSRWLockExclusive(&fallbackLock);
    ::ReleaseSRWLockExclusive(&fallbackLock);
    ::WakeAllConditionVariable(&fallbackChanged);
}

bool Wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, DWORD milliseconds)
{
    if (const auto wait = Api().wait) return wait(&word, &expected, sizeof expected, milliseconds) != FALSE;
    return FallbackWait(word, expected, milliseconds);
}

}  // namespace

void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    Wait(word, expected, INFINITE);
}

bool WaitOnWordFor(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeoutMicroseconds)
{
    if (const auto waitFine = Api().waitFine) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10 * static_cast<LONGLONG>(timeoutMicroseconds);  // relative, in 100 ns
        constexpr LONG kStatusSuccess = 0;
        return waitFine(&word, &expected, sizeof expected, &timeout) == kStatusSuccess || word.load() != expected;
    }
    const DWORD milliseconds = (timeoutMicroseconds + 999) / 1000;
    return Wait(word, expected, milliseconds) || word.load() != expected;
}

void WakeOne(std::atomic<std::uint32_t>& word)
{
    if (const auto wake = Api().wakeOne) return wake(&word);
    FallbackWake();
}

void WakeAll(std::atomic<std::uint32_t>& word)
{
    if (const auto wake = Api().wakeAll) return wake(&word);
    FallbackWake();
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
