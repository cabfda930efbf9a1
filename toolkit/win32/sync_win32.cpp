// Address-based waiting on Windows: WaitOnAddress and WakeByAddress*, which stay in the process.
#include <windows.h>

#include "toolkit/sync.h"

namespace tk::sys {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected)
{
    ::WaitOnAddress(&word, &expected, sizeof expected, INFINITE);
}

bool WaitOnWordFor(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint32_t timeoutMicroseconds)
{
    const DWORD milliseconds = (timeoutMicroseconds + 999) / 1000;
    return ::WaitOnAddress(&word, &expected, sizeof expected, milliseconds) || word.load() != expected;
}

void WakeOne(std::atomic<std::uint32_t>& word)
{
    ::WakeByAddressSingle(&word);
}

void WakeAll(std::atomic<std::uint32_t>& word)
{
    ::WakeByAddressAll(&word);
}

}  // namespace tk::sys
