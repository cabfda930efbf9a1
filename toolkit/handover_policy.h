// How the hand-over spends its time: how long the main thread serves in one go, how long either
// side watches for the other before it sleeps, how often a blocked worker makes sure a wake-up is
// on its way. The protocol (handover.cpp) is correct with any of these values; they decide only
// speed and how much processor time it costs. The policy that uses them is handover_serving.cpp.
// Each value says what chose it; the measured figures behind them are in bench/RESULTS.md,
// section "Figures the hand-over's comments refer to" (F1, F2, ... below name its rows).
//
// They were measured under Wine in a virtual machine whose idle processors halt (no polling idle
// state), where a text write into an edit costs hundreds of microseconds and a thread asleep in
// the kernel takes tens of microseconds from being woken to running (F1, F2). On Windows both cost
// a few microseconds, which is why every watch below adapts to what it sees instead of trusting
// these numbers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "toolkit/sync.h"

namespace tk::policy {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The clock the wake-up machine stamps its claims with, in microseconds.
inline std::int64_t NowMicroseconds()
{
    return std::chrono::duration_cast<microseconds>(Clock::now().time_since_epoch()).count();
}

// --- Bursts: the main thread serving hand-overs from its event loop ---------------------------

// The longest the main thread serves at the end of a pass before input and painting get their
// turn. Under Wine the end of a burst (painting the box, and the look at the message queue that
// shows it) costs a few milliseconds (F3), so 25 ms keeps it under a tenth of the time while a
// message still waits less than the eye notices and the box is still painted often enough to look
// like counting (F3). On Windows the end of a burst costs far less; the slice then only bounds how
// long input waits.
inline constexpr microseconds kServingSlice{25000};

// How long after the last hand-over ran the main thread still waits for the next one within a
// burst: a worker whose step has just run hands over its next one within microseconds (tens
// where its processor had to be woken). Past this, nobody is handing over and the loop may sleep.
inline constexpr microseconds kServingLinger{2000};

// Messages arriving so fast that a pass never ends still leave the workers a burst this often.
inline constexpr milliseconds kServingDue{50};

// While workers keep the loop busy it takes the timers' messages at most this often. Wine sends
// a button a system timer some 60 times a second while the pointer rests on it, and each cost
// about a quarter of a millisecond to take and handle: at every end of a burst that nearly
// doubled what the end costs. A caret blinks at 500 ms; a tenth of a second late is not seen.
// The look comes at the end of the first pass past this, which may follow a whole burst and its
// paint (kServingSlice and a few ms): 70 ms keeps a program's timer within 100 ms.
inline constexpr milliseconds kBusyTimerLook{70};

// --- Wake-ups that were refused, lost or never sent -------------------------------------------

// A posted wake-up can fail (a full message queue, an exhausted desktop heap), be removed unseen
// (code that empties the queue with PeekMessage), or its poster can stall between claiming it and
// posting it (a low-priority worker under load). The main thread must still come. So a blocked
// worker checks now and then that the main thread is present or a live wake-up is on its way, and
// posts one if not. The check is a few loads; a worker whose step is served in time never makes
// it, since the first comes after twice the worker's last wait.
inline constexpr milliseconds kWakeCheck{100};          // the first check, at the soonest
inline constexpr milliseconds kWakeCheckLongest{1500};  // checks are never further apart
// After its own post was refused, a worker tries again this soon, then twice as long each time.
inline constexpr milliseconds kWakeRetry{1};
// A claim on "the one wake-up on its way" older than this is taken to be lost: the next check
// posts again. Longer than a burst and its paint (kServingSlice and the end of a burst, F3),
// during which a posted message waits in the queue as it should; a lost one costs this much more.
inline constexpr milliseconds kClaimExpiry{100};
// So a wake-up that was refused, lost or never sent is made good this long after it was claimed,
// at the latest.
inline constexpr milliseconds kLostWakeUpBound = kWakeCheckLongest + kClaimExpiry;

// When a blocked worker first checks, and each next time.
inline Clock::duration FirstWakeCheck(Clock::duration lastWait)
{
    return std::clamp<Clock::duration>(2 * lastWait, kWakeCheck, kWakeCheckLongest);
}
inline Clock::duration NextWakeCheck(Clock::duration check)
{
    return std::min<Clock::duration>(2 * check, kWakeCheckLongest);
}

// --- Watching before sleeping -------------------------------------------------------------------

// The processors this process may run on, asked once.
inline unsigned Processors()
{
    static const unsigned processors = sys::ProcessorsAvailable();
    return processors;
}

// A bounded busy wait that is tried only where it can pay: where the awaited thread runs on
// another processor at the same time and finishes soon. A wait starts with For(); if that
// returns false the caller sleeps and then says Slept().
//
// On one processor it never watches: the awaited thread cannot run meanwhile. Elsewhere it
// watches for four times the average of the recent waits that were short enough to watch, never
// longer than `longest` and never shorter than half of it. (Without that floor, where waits are a
// few microseconds, as a text write on Linux is, the watch shrank to a few microseconds too, and
// each time the other side came back late from a sleep of its own it missed, slept, and made that
// side's next wait long enough to sleep as well: on GTK 3, on two processors, both sides then
// slept several times as often as with the floor, F4.) A watch that ended in a sleep counts as a
// miss: the wait was
// longer than watching can pay for, or the watch itself stood in the way of the awaited thread
// (no processor to spare, as where other programs keep them busy). After the n-th miss in a row
// the next 2^n - 1 waits (up to 1023) sleep at once, and the one after that watches again. So
// where watching stops paying, it fades out by itself and then costs one short watch in a
// thousand waits; where it pays again, one successful watch brings it back.
class Watch {
public:
    explicit constexpr Watch(Clock::duration longest) : longest_(longest), budget_(longest) {}

    // Starts a wait: watches until `done()` holds or the budget (or `until`) has passed. True if
    // it held; false: the caller sleeps and then calls Slept().
    template <class Done>
    bool For(Done done, Clock::time_point until = Clock::time_point::max())
    {
        watched_ = false;
        if (Processors() < 2) return false;
        start_ = Clock::now();
        if (skip_ > 0) {
            --skip_;
            return false;
        }
        watched_ = true;
        const Clock::time_point end = std::min(until, start_ + budget_);
        for (;;) {
            for (int i = 0; i < 32; ++i) {
                if (done()) {
                    Learn(Clock::now() - start_);
                    misses_ = 0;
                    return true;
                }
                Pause();
            }
            if (Clock::now() >= end) return false;
        }
    }

    // The wait that For() did not end has ended now, after a sleep.
    void Slept()
    {
        if (Processors() < 2) return;
        const Clock::duration took = Clock::now() - start_;
        if (!watched_) {
            if (took <= longest_) Learn(took);  // short enough that watching might pay again
            return;
        }
        misses_ = std::min(misses_ + 1, 10u);
        skip_ = (1u << misses_) - 1;
    }

private:
    static void Pause()
    {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }

    void Learn(Clock::duration took)
    {
        average_ += (took - average_) / 8;
        budget_ = std::clamp(average_ * 4, longest_ / 2, longest_);
    }

    Clock::duration longest_;
    Clock::duration budget_;
    Clock::duration average_{};
    Clock::time_point start_{};
    bool watched_ = false;
    unsigned misses_ = 0;  // watches in a row that ended in a sleep
    unsigned skip_ = 0;    // waits left that sleep without watching
};

// The main thread, between two hand-overs of a burst: the next one comes once the worker whose
// step just ran is running again, mostly within tens of microseconds under Wine here (a few on
// Windows, F2). Watching for it saves the main thread a sleep and a wake-up of its own, which
// costs more per step than the watch does, for the same processor time (F5).
inline constexpr microseconds kMainWatchLongest{100};

// A worker, for its step to be done: pays where a step is short, as text writes are on Windows
// (a few microseconds); under Wine a write takes several times this longest watch (F1) and the
// watch fades out.
inline constexpr microseconds kWorkerWatchLongest{50};

}  // namespace tk::policy
