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
// As above, for at most about `timeoutMicroseconds`; false when the time ran out. Windows counts
// the time in whole milliseconds (a timeout is rounded up) and ends a wait that nobody wakes on a
// tick of the system clock (15.6 ms by default); a wake ends any wait at once.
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

// A one-shot signal: Wait() returns once Set() has been called. Set() makes a system call only
// when somebody sleeps on the signal: a waiter that is still watching it costs the setter nothing.
class Signal {
public:
    void Set()
    {
        if (word_.exchange(kSet, std::memory_order_acq_rel) == kClearWithSleeper) WakeAll(word_);
    }
    void Wait()
    {
        while (!IsSet()) Sleep(kForever);
    }
    // As Wait(), for at most `timeoutMicroseconds` (once; it may end early): whether it is set.
    bool WaitFor(std::uint32_t timeoutMicroseconds)
    {
        if (!IsSet()) Sleep(timeoutMicroseconds);
        return IsSet();
    }
    bool IsSet() const { return word_.load(std::memory_order_acquire) == kSet; }
    // Clear again, to be waited for once more: only by its one waiter, once it has seen it set
    // (a late wake-up of the setter's then ends a later wait early, which every wait allows).
    void Reset() { word_.store(kClear, std::memory_order_relaxed); }

private:
    static constexpr std::uint32_t kClear = 0;
    static constexpr std::uint32_t kSet = 1;
    static constexpr std::uint32_t kClearWithSleeper = 2;
    static constexpr std::uint32_t kForever = 0xFFFFFFFF;

    // One sleep on the word (it may end early), once the word says a sleeper is there.
    void Sleep(std::uint32_t timeoutMicroseconds)
    {
        std::uint32_t state = kClear;
        if (!word_.compare_exchange_strong(state, kClearWithSleeper, std::memory_order_acq_rel) &&
            state == kSet)
            return;
        if (timeoutMicroseconds == kForever)
            WaitOnWord(word_, kClearWithSleeper);
        else
            WaitOnWordFor(word_, kClearWithSleeper, timeoutMicroseconds);
    }

    std::atomic<std::uint32_t> word_{kClear};
};

}  // namespace tk::sys
