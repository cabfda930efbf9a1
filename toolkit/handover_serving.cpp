// The hand-over's serving and waiting policy (handover_serving.h). Its values, and what chose
// them, are handover_policy.h's.
#include "toolkit/handover_serving.h"

#include <algorithm>
#include <cstdint>

namespace tk::serving {

namespace {

using policy::Clock;

std::uint32_t Microseconds(Clock::duration duration)
{
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return static_cast<std::uint32_t>(std::clamp<decltype(count)>(count, 1, 0x7FFFFFFF));
}

// The main thread's: when it last finished running a hand-over, and its watch between two.
struct MainThread {
    Clock::time_point lastRan;
    policy::Watch watch{policy::kMainWatchLongest};
};
MainThread mainThread;

// A worker's: how long its last hand-over took, and its watch for its step.
thread_local Clock::duration lastWait{};
thread_local policy::Watch workerWatch{policy::kWorkerWatchLongest};

// Within a burst: waits until an item is queued or `until` has passed; true if one is queued.
// The word changes for more than new items (a worker's late notice of an item already run, a
// thread's end), and a sleep may end early: neither ends the wait.
bool WaitForItem(Clock::time_point until, WakeUp& wakeUp, ItemQueued queued)
{
    std::uint32_t seen = wakeUp.Word();
    if (queued()) return true;
    const bool watched = mainThread.watch.For([&] { return wakeUp.WordChangedSince(seen); }, until);
    for (;;) {
        seen = wakeUp.Word();
        if (queued()) break;
        const Clock::time_point now = Clock::now();
        if (now >= until) break;
        wakeUp.SleepOnWord(seen, Microseconds(until - now));
    }
    if (!watched) mainThread.watch.Slept();
    return queued();
}

}  // namespace

void ItemRan()
{
    mainThread.lastRan = Clock::now();
}

Burst::Burst(std::chrono::microseconds slice, std::chrono::microseconds linger)
    : deadline_(Clock::now() + slice), linger_(linger)
{
}

bool Burst::MayServeMore() const
{
    return Clock::now() < deadline_;
}

bool Burst::AwaitNext(WakeUp& wakeUp, ItemQueued queued) const
{
    // A worker whose step has just run hands over its next one soon, also when that falls
    // between two bursts: the wait for it counts from the last step that ran.
    const Clock::time_point until = std::min(deadline_, mainThread.lastRan + linger_);
    return Clock::now() < until && WaitForItem(until, wakeUp, queued);
}

void AwaitDone(sys::Signal& done, bool alone, bool wakeUpRefused, WakeUp& wakeUp)
{
    const Clock::time_point queuedAt = Clock::now();
    // Where nothing else is queued or being run, the main thread may be done with this step soon.
    if (alone && workerWatch.For([&] { return done.IsSet(); })) {
        lastWait = Clock::now() - queuedAt;
        return;
    }
    // Now and then make sure the main thread will come: a wake-up may have been refused, removed
    // unseen, or its poster may have stalled.
    Clock::duration check = wakeUpRefused ? Clock::duration(policy::kWakeRetry) : policy::FirstWakeCheck(lastWait);
    while (!done.WaitFor(Microseconds(check))) {
        wakeUp.Check();
        check = policy::NextWakeCheck(check);
    }
    if (alone) workerWatch.Slept();
    lastWait = Clock::now() - queuedAt;
}

}  // namespace tk::serving
