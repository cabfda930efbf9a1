// The main thread's wake-up: how a worker that has queued a hand-over makes sure the main thread
// comes to the queue. One small machine; nobody else reads or writes its state.
//
// Its state:
//   place     where the main thread is (MainThreadPlace), and how many callbacks it has entered
//             there. From the place follows whether it is *present* (it comes back to the queue
//             by itself) or *away* (only a posted wake-up message brings it back). Workers read
//             "present" only.
//   claim     none, or held since time T: one wake-up message is on its way (or its poster is
//             about to post it). At most one live claim exists; one older than kClaimExpiry is
//             taken to be lost and may be taken over.
//   sleeper   whether the main thread sleeps on the machine's word (present, nothing queued).
//
// Its transitions (W: a worker, any thread; M: the main thread):
//
//   event                          | state                     | what the machine does
//   -------------------------------+---------------------------+---------------------------------
//   W queued an item               | present                   | wakes the word if M sleeps on it
//   W queued an item               | any                       | bumps the word (Notify)
//   W queued an item               | away, M has taken it out  | nothing: M is running it (its
//                                  |   of the queue            |   step is why M is away) and
//                                  |                           |   comes back to the queue
//   W queued an item               | away, not taken, no live  | claims, posts; refused: releases
//                                  |   claim                   |
//   W queued an item               | away, not taken, live     | nothing: that message serves it
//                                  |   claim                   |
//   W is blocked, checks (bounded) | away, queued, no live     | claims, posts; refused: releases
//                                  |   claim                   |
//   M arrives at a present place   | any                       | nothing
//   M goes away (not to sleep)     | items queued, no live     | claims, posts; refused: releases
//                                  |   claim                   |   (queued while present, they
//                                  |                           |   came with no message)
//   M goes to sleep                | any                       | nothing: the sleeper looks at
//                                  |                           |   the queue itself first
//   the message reaches M's loop   | any                       | releases the claim, whoever
//                                  |                           |   holds it (a worker that took
//                                  |                           |   an expired one over posts a
//                                  |                           |   message more: harmless)
//   a foreign loop delivers it     | claim held or none        | M takes the claim, stamped now,
//                                  |                           |   for the burst it serves there
//                                  |                           |   (nobody posts meanwhile)
//   M's burst there ends           | items left, away          | posts "later" (after that loop's
//                                  |                           |   input and paint); refused:
//                                  |                           |   releases
//   M's burst there ends           | nothing left, or present  | releases; then, away with items
//                                  |                           |   queued since (by a worker that
//                                  |                           |   saw the claim held), claims
//                                  |                           |   and posts
//   the message is removed unseen  | claim held                | nothing learns of it: the claim
//   or its poster stalls           |                           |   expires, the next check posts
//   a post is refused              | claim held by the poster  | releases the claim at once (also
//                                  |                           |   one another worker has just
//                                  |                           |   taken over: extra posts only)
//   something M waits for happens  | present                   | wakes the word if M sleeps on it
//
// Bounds: a blocked worker checks at least every kWakeCheckLongest, and a claim lives at most
// kClaimExpiry, so a wake-up that was refused, lost or never sent is made good within
// kWakeCheckLongest + kClaimExpiry of the claim (policy::kLostWakeUpBound).
//
// The places, innermost last; a callback counts as away only where the main thread entered it
// from the top of its loop (the callbacks around a burst's paint belong to the burst).
#pragma once

#include <atomic>
#include <cstdint>

#include "toolkit/handover_policy.h"

namespace tk {

enum class MainThreadPlace {
    Loop,     // the top of the application's event loop: present (while in no callback)
    Serving,  // between the steps of a burst, and the work around it (its paint): present
    Step,     // running one step, which may open any loop of its own: away
    Modal,    // a modal loop of the library's own (the error box): away
    Asleep,   // waiting for a message: away; the sleeper looks at the queue before it sleeps
    Waiting,  // waiting for a thread to end, serving meanwhile: present, asleep on the word
};

// What the machine does to the world, and its clock. The application's is the hand-over queue,
// the platform back end and a steady clock; tests step the machine with a port of their own.
class WakeUpPort {
public:
    virtual ~WakeUpPort() = default;
    virtual std::int64_t NowMicroseconds() = 0;
    // Whether hand-overs wait in the queue (asked after the main thread has said where it went).
    virtual bool ItemsQueued() = 0;
    // Whether the main thread has taken the item queued as `ticket` out of the queue (to run it,
    // or to drop it): then it comes back to the queue by itself.
    virtual bool ItemTaken(std::uint64_t ticket) = 0;
    // Posts the wake-up message. False when the system refused it: then none is on its way.
    virtual bool Post() = 0;
    // The same, but the message comes only once the loop has handled its input and painted.
    virtual bool PostLater() = 0;
};

class WakeUp {
public:
    explicit WakeUp(WakeUpPort& port) : port_(port) {}
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // --- Workers (any thread) -------------------------------------------------------------------

    // The item `ticket` has just been queued. False if this worker had to post a wake-up and the
    // system refused it (it checks again soon).
    bool Queued(std::uint64_t ticket);
    // A blocked worker makes sure the main thread will come.
    void Check();

    // --- The main thread ------------------------------------------------------------------------

    // Where the main thread was before it moved, to go back there.
    struct Where {
        MainThreadPlace place;
        int callbacks;
    };
    // Moves to `place`, a new innermost one with no callbacks entered yet; returns where it was.
    Where Arrive(MainThreadPlace place);
    void Return(Where outer);
    // The platform calls into the application's code (a message it dispatches, a window's
    // callback), which may run a loop of its own, and returns from it. Calls nest.
    void CallbackEntered();
    void CallbackLeft();

    // The wake-up message reached the application's own loop.
    void Arrived();
    // Somebody else's loop (a modal one) delivered it: there is no end of a pass there, so the
    // main thread serves a burst at once (`serveBurst`), and if items are left asks for the next
    // wake-up once that loop has handled its input and painted.
    template <class ServeBurstThere>
    void DeliveredElsewhere(ServeBurstThere serveBurst)
    {
        // The claim passes to the main thread for its burst: while it serves there, workers and
        // the burst's own steps post nothing, which that loop would take before its input.
        Restamp();
        {
            const Where outer = Arrive(MainThreadPlace::Serving);
            serveBurst();
            Return(outer);
        }
        AfterForeignBurst();
    }

    // The main thread's word: what it sleeps on where it is present. Read it before the last
    // look at what the main thread waits for, then sleep on what was read.
    std::uint32_t Word() const { return word_.load(std::memory_order_seq_cst); }
    bool WordChangedSince(std::uint32_t seen) const { return word_.load(std::memory_order_acquire) != seen; }
    // Sleeps while the word still holds `seen`, at most `timeoutMicroseconds` (kForever: no
    // limit); it may end early.
    static constexpr std::uint32_t kForever = 0xFFFFFFFF;
    void SleepOnWord(std::uint32_t seen, std::uint32_t timeoutMicroseconds);
    // Any thread: something the main thread may be waiting for on the word has happened (an item
    // was queued, a thread ended, a worker parked in a dropped hand-over).
    void Notify();

    // --- What tests read, and the end -----------------------------------------------------------

    MainThreadPlace Place() const { return where_.place; }
    bool Present() const { return present_.load(std::memory_order_seq_cst) != 0; }
    bool ClaimHeld() const { return claim_.load(std::memory_order_seq_cst) != kNoClaim; }
    bool Sleeping() const { return sleeping_.load(std::memory_order_seq_cst) != 0; }
    // Back to the top of the loop with no claim: another event loop may run in the process.
    void Reset();

private:
    static constexpr std::int64_t kNoClaim = 0;

    static bool PresentAt(const Where& where)
    {
        return where.place == MainThreadPlace::Serving || where.place == MainThreadPlace::Waiting ||
               (where.place == MainThreadPlace::Loop && where.callbacks == 0);
    }
    void Moved(bool wasPresent);
    // Takes the claim if there is none, or if the one there has expired. True: the caller posts.
    bool Claim();
    void Release() { claim_.store(kNoClaim, std::memory_order_seq_cst); }
    void Restamp();
    // Posts under a claim the caller holds; a refused post gives the claim up (false).
    bool PostClaimed();
    void AfterForeignBurst();

    WakeUpPort& port_;
    Where where_{MainThreadPlace::Loop, 0};      // the main thread's alone
    std::atomic<std::uint32_t> present_{1};      // what workers read of where_
    std::atomic<std::int64_t> claim_{kNoClaim};  // when the live claim was taken
    std::atomic<std::uint32_t> word_{0};         // bumped by Notify
    std::atomic<std::uint32_t> sleeping_{0};     // the main thread sleeps on word_
};

}  // namespace tk
