// The main thread's side of the hand-over: what the event loop (forms.cpp) and the back end's
// callbacks need, and nothing a program needs. Programs use TThread::Synchronize (thread.h).
//
// How a worker wakes the main thread depends on where the main thread is. At the top of its event
// loop, and while it serves, it comes back to the queue by itself ("present"): a worker wakes it
// only through the queue's own word, if it sleeps there at all. Anywhere else it is away: in a
// callback, which may run a modal loop of its own (a window being moved), in a modal loop of the
// library's (the error box), or asleep waiting for messages. Then it needs a posted wake-up
// message, at most one of which is ever on its way. So a main thread that is busy serving gets no
// messages: its message queue runs empty, and the platform reads input and paints.
#pragma once

#include <chrono>

namespace tk {

// --- Where the main thread is ------------------------------------------------------------------

// The places the main thread can be in, innermost first. A callback counts as away only where
// the main thread entered it from the top of its loop: the callbacks that a step's own writes
// into windows cause (the parent hears of the change) belong to the serving around them.
enum class MainThreadPlace {
    Loop,     // the top of the application's event loop
    Serving,  // running hand-overs, and the work around a burst that belongs to it (its paint)
    Modal,    // a modal loop of the library's own (the error box): posted wake-ups reach it there
    Asleep,   // waiting for a message; the sleeper looks at the queue itself before it sleeps
};

// The main thread is at `place` while this exists. Scopes nest.
class MainThreadAt {
public:
    explicit MainThreadAt(MainThreadPlace place);
    ~MainThreadAt();
    MainThreadAt(const MainThreadAt&) = delete;
    MainThreadAt& operator=(const MainThreadAt&) = delete;

private:
    MainThreadPlace outerPlace_;
    int outerCallbacks_;
};

// The platform calls into the application's code (a message it dispatches, a window's callback)
// and returns from it. Calls nest.
void CallbackEntered();
void CallbackLeft();

// --- Serving -------------------------------------------------------------------------------------

// Main thread, at the end of an event-loop pass: a burst of serving. Runs what is queued, in
// queue order, and goes on running hand-overs as they arrive, waiting for each next one until
// `linger` has passed since the last that ran (in this burst or an earlier one), until the
// workers fall quiet or `slice` is used up (what is still queued then waits for the next pass,
// first in line). True if any ran (the caller must not go to sleep then).
bool ServeBurst(std::chrono::microseconds slice, std::chrono::microseconds linger);

// Main thread: whether hand-overs wait in the queue (a sleeper looks before it sleeps).
bool HandOversQueued();

// Main thread: the wake-up message reached the application's own event loop. The end of its pass
// serves what is queued.
void WakeUpArrived();

// Main thread: the wake-up message was delivered by somebody else's loop (a modal one). Serves a
// burst there, and if hand-overs are left, asks the platform for a wake-up once that loop has
// handled its input and painted.
void ServeWakeUp(std::chrono::microseconds slice, std::chrono::microseconds linger);

// Main thread, at the end of the event loop: drops whatever is still queued (unrun; its workers
// stay blocked) and accepts no more hand-overs.
void CloseSynchronize();

// Tests and benchmarks: undoes CloseSynchronize so another event loop can run in the process.
void ReopenSynchronize();

}  // namespace tk
