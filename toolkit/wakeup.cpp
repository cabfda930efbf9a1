// The main thread's wake-up machine; its table is in wakeup.h.
//
// Why no wake-up is lost between a worker and the main thread: each side writes first and reads
// second, both sequentially consistent. A worker queues its item, then reads "present"; the main
// thread, going away, writes "present", then looks at the queue. One of the two sees the other:
// either the worker sees the main thread away and posts, or the main thread sees the item and
// posts itself. The word works the same way: the sleeper says it sleeps, then reads the word;
// Notify changes the word, then reads whether anyone sleeps.
#include "toolkit/wakeup.h"

#include <algorithm>

#include "toolkit/sync.h"

namespace tk {

using std::chrono::duration_cast;
using std::chrono::microseconds;

bool WakeUp::Queued(std::uint64_t ticket)
{
    Notify();
    // Away while running this very item (it took it between the push and here): it comes back.
    return Present() || port_.ItemTaken(ticket) || !Claim() || PostClaimed();
}

void WakeUp::Check()
{
    if (!Present() && port_.ItemsQueued() && Claim()) PostClaimed();
}

WakeUp::Where WakeUp::Arrive(MainThreadPlace place)
{
    const Where outer = where_;
    const bool wasPresent = PresentAt(where_);
    where_ = {place, 0};
    Moved(wasPresent);
    return outer;
}

void WakeUp::Return(Where outer)
{
    const bool wasPresent = PresentAt(where_);
    where_ = outer;
    Moved(wasPresent);
}

void WakeUp::CallbackEntered()
{
    const bool wasPresent = PresentAt(where_);
    ++where_.callbacks;
    Moved(wasPresent);
}

void WakeUp::CallbackLeft()
{
    const bool wasPresent = PresentAt(where_);
    --where_.callbacks;
    Moved(wasPresent);
}

void WakeUp::Moved(bool wasPresent)
{
    const bool present = PresentAt(where_);
    if (present == wasPresent) return;
    present_.store(present ? 1 : 0, std::memory_order_seq_cst);
    // Items queued while the main thread was present came with no message. Where it went, only a
    // message reaches it; except into sleep, since the sleeper looks at the queue first.
    if (!present && where_.place != MainThreadPlace::Asleep && port_.ItemsQueued() && Claim()) PostClaimed();
}

void WakeUp::Arrived()
{
    Release();
}

void WakeUp::Restamp()
{
    claim_.store(std::max<std::int64_t>(port_.NowMicroseconds(), 1), std::memory_order_seq_cst);
}

void WakeUp::AfterForeignBurst()
{
    // Back where the foreign loop runs, holding the claim.
    if (Present() || !port_.ItemsQueued()) {
        Release();
        // An item may have been queued after that look, by a worker that saw the claim held.
        if (!Present() && port_.ItemsQueued() && Claim()) PostClaimed();
        return;
    }
    // Items are left: come back once that loop has handled its input and painted. Where the
    // platform cannot arrange that, the claim goes; blocked workers will post again.
    if (!port_.PostLater()) Release();
}

bool WakeUp::Claim()
{
    const std::int64_t now = std::max<std::int64_t>(port_.NowMicroseconds(), 1);
    const std::int64_t expiry = duration_cast<microseconds>(policy::kClaimExpiry).count();
    std::int64_t held = claim_.load(std::memory_order_seq_cst);
    for (;;) {
        if (held != kNoClaim && now - held < expiry) return false;  // a live claim: its message comes
        if (claim_.compare_exchange_weak(held, now, std::memory_order_seq_cst)) return true;
    }
}

bool WakeUp::PostClaimed()
{
    if (port_.Post()) return true;
    Release();  // the next one to look tries again
    return false;
}

void WakeUp::SleepOnWord(std::uint32_t seen, std::uint32_t timeoutMicroseconds)
{
    sleeping_.store(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == seen) {
        if (timeoutMicroseconds == kForever)
            sys::WaitOnWord(word_, seen);
        else
            sys::WaitOnWordFor(word_, seen, timeoutMicroseconds);
    }
    sleeping_.store(0, std::memory_order_relaxed);
}

void WakeUp::Notify()
{
    word_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst)) sys::WakeAll(word_);
}

void WakeUp::Reset()
{
    where_ = {MainThreadPlace::Loop, 0};
    present_.store(1, std::memory_order_seq_cst);
    Release();
}

}  // namespace tk
