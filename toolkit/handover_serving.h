// The hand-over's serving and waiting policy: how long the main thread serves in one go, how it
// waits for the next item, and how a worker waits for its step to be done (watching first where
// that can pay, and making sure now and then that a wake-up is on its way). The protocol
// (handover.cpp) calls these where it waits, and nowhere reads a clock itself. They decide only
// speed and processor time, never what runs or in what order; their constants are
// handover_policy.h's.
#pragma once

#include <chrono>

#include "toolkit/handover_policy.h"
#include "toolkit/sync.h"
#include "toolkit/wakeup.h"

namespace tk::serving {

// What the policy asks of the protocol while the main thread waits: whether an item is queued.
using ItemQueued = bool (*)();

// --- The main thread ---------------------------------------------------------------------------

// An item has just run, however it was served: a worker's next hand-over is expected soon.
void ItemRan();

// One burst of serving, from its start (the constructor) to its end.
class Burst {
public:
    Burst(std::chrono::microseconds slice, std::chrono::microseconds linger);

    // After an item ran: whether the burst may serve more now (false: its slice is used up).
    bool MayServeMore() const;

    // Nothing is queued: waits for the next item as long as the burst lingers. True once one is
    // queued; false: the workers have fallen quiet, or the slice is used up.
    bool AwaitNext(WakeUp& wakeUp, ItemQueued queued) const;

private:
    policy::Clock::time_point deadline_;
    std::chrono::microseconds linger_;
};

// --- A worker ------------------------------------------------------------------------------------

// Waits until `done` is set, for the item this worker has just queued. `alone`: no other item was
// queued or being run then; `wakeUpRefused`: the wake-up this worker had to post was refused.
void AwaitDone(sys::Signal& done, bool alone, bool wakeUpRefused, WakeUp& wakeUp);

}  // namespace tk::serving
