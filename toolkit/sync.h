// The two waiting primitives the library's thread code is built on, and a small lock made from
// them. Both platforms offer an address-based wait (Windows: WaitOnAddress, Linux: futex), which
// stays inside the process and costs microseconds; kernel objects would cost a server round trip
// under Wine for every wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace tk::sys {

// Sleeps while `word` holds `expected`. May return spuriously: callers re-check in a loop.
void WaitOnWord(std::atomic<std::uint32_t>& word, std::uint32_t expected);
// As above, for at most `timeoutMicroseconds`; false when the time ran out.
bool WaitOnWordFor(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                   std::uint32_t timeoutMicroseconds);
void WakeOne(std::atomic<std::uint32_t>& word);
void WakeAll(std::atomic<std::uint32_t>& word);

// How many processors this process may run on (its affinity), at least 1. Asked once per call:
// callers that need it often keep it.
unsigned ProcessorsAvailable();

// A mutual-exclusion lock: one atomic word, sleeping only when contended.
// States: 0 free, 1 held, 2 held with (possible) sleepers.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock()
    {
        std::uint32_t state = 0;
        if (state_.compare_exchange_strong(state, 1, std::memory_order_acquire)) return;
        if (state != 2) state = state_.exchange(2, std::memory_order_acquire);
        while (state != 0) {
            WaitOnWord(state_, 2);
            state = state_.exchange(2, std::memory_order_acquire);
        }
    }

    void unlock()
    {
        if (state_.exchange(0, std::memory_order_release) == 2) WakeOne(state_);
    }

private:
    std::atomic<std::uint32_t> state_{0};
};

// A one-shot signal: Wait() returns once Set() has been called.
class Signal {
public:
    void Set()
    {
        word_.store(1, std::memory_order_release);
        WakeAll(word_);
    }
    void Wait()
    {
        while (word_.load(std::memory_order_acquire) == 0) WaitOnWord(word_, 0);
    }
    // As Wait(), for at most `timeoutMicroseconds` (once; it may end early): whether it is set.
    bool WaitFor(std::uint32_t timeoutMicroseconds)
    {
        if (!IsSet()) WaitOnWordFor(word_, 0, timeoutMicroseconds);
        return IsSet();
    }
    bool IsSet() const { return word_.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<std::uint32_t> word_{0};
};

}  // namespace tk::sys
