// The main thread's event loop on the system's message queue, and its wake-up: a hidden
// message-only window that any thread posts to, and that a loop of somebody else's (a modal one)
// dispatches when ours is not the one running. The loop's own tricks are here, out of the
// portable core's sight: the timers left out while the loop is busy, the forced paint after a
// burst that served, the look that goes past its own wake-up message, and the housekeeping
// messages that are no callback.
#include "toolkit/win32/win32_internal.h"

#include <versionhelpers.h>

#include <chrono>

#include "toolkit/sysutils.h"

namespace tk::win32 {

namespace {

constexpr UINT_PTR kWakeTimer = 1;  // the hidden window's timer for a wake-up later
constexpr std::chrono::milliseconds kBusyTimerLook{70};  // see MessageLoop::TimersDue

// Every kind of message GetQueueStatus can be asked about. Touch and pointer input are kinds of
// their own from Windows 8 on; an earlier system is not asked about flags it does not know.
UINT MessageKinds()
{
    constexpr UINT kClassic =
        QS_KEY | QS_MOUSE | QS_RAWINPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE;
    static const UINT kinds = ::IsWindows8OrGreater() ? kClassic | QS_TOUCH | QS_POINTER : kClassic;
    return kinds;
}

}  // namespace

void MessageLoop::CreateWakeTarget()
{
    if (wakeTarget_) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WakeProc;
    wc.hInstance = Instance();
    wc.lpszClassName = L"TApplicationWakeTarget";
    if (!::RegisterClassExW(&wc)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_CLASS_ALREADY_EXISTS)
            throw Exception("Cannot register the application's hidden window: " + SystemErrorMessage(error));
    }
    const HWND target =
        ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(), nullptr);
    if (!target)
        throw Exception("Cannot create the application's hidden window: " + SystemErrorMessage(::GetLastError()));
    wakeTarget_.store(target, std::memory_order_release);
}

// One pass: the messages pending, then the application's burst, then the sleep if there was
// nothing to do. Per pass that is one PeekMessage for each message taken and one that finds none
// (looks without timers: a GetQueueStatus before each), and WaitMessage for a sleep: each of these
// is a server round trip under Wine, and the pass makes no other.
bool MessageLoop::Pump(bool mayWait)
{
    LoopEvents* const events = AttachedEvents();
    bool handled = false;
    bool timers = true;
    for (;;) {
        timers = TimersDue();
        if (observer_) observer_->BeforeLook(timers);
        const bool taken = Take(timers);
        if (observer_) observer_->AfterLook(timers);
        if (!taken) break;
        handled = true;
        if (!events || events->EndPassNow()) break;
    }
    if (!events) return handled;
    ++stats_.passes;
    const bool served = events->PassEnded(paintServed_);
    busy_ = served;
    paintedSinceLook_ = served;
    if (handled || served) return true;
    if (!timers) return true;  // a timer may be waiting: not asleep before a look that takes it
    if (!mayWait || !events->AboutToSleep()) return false;
    ++stats_.sleeps;
    if (!lookedAtTimers_) ++stats_.sleepsRightAfterTimersLeft;
    ::WaitMessage();
    if (LoopEvents* const listening = AttachedEvents()) listening->Woke();
    return true;
}

// While workers keep the loop busy (its last burst ran hand-overs) it takes the timers' messages
// only every kBusyTimerLook. While the pointer rests on a button Wine sends it a system timer
// many times a second, and taking and handling each costs a good part of what the end of a burst
// costs (bench/RESULTS.md, "Figures the loop's comments refer to"): taken at every end of a burst
// they nearly doubled it. A caret blinks at 500 ms; a tenth of a second late is not seen. The
// look comes at the end of the first pass past this, which may follow a whole burst and its paint
// (the serving slice and a few ms): 70 ms keeps a program's timer within 100 ms.
bool MessageLoop::TimersDue()
{
    const auto now = std::chrono::steady_clock::now();
    const bool timers = !busy_ || now - lastTimerLook_ >= kBusyTimerLook;
    if (timers) {
        lastTimerLook_ = now;
        if (paintedSinceLook_) ++stats_.busyTimerLooks;
    } else {
        ++stats_.looksWithoutTimers;
    }
    paintedSinceLook_ = false;
    lookedAtTimers_ = timers;
    return timers;
}

// Takes and handles one pending message; false when there was none. Without `timers` the timers'
// messages are left where they are, to be taken by a later look.
bool MessageLoop::Take(bool timers)
{
    // Our own wake-up, taken by our own loop, is nothing to dispatch: the look goes on to the
    // next message. Posted messages come before every timer's, so a look that may take timers
    // would otherwise be spent on the wake-up whenever one waits, and where workers keep one
    // waiting at every end of a burst, a program's timer would never come.
    bool woken = false;
    for (;;) {
        MSG msg;
        if (!timers) {
            // Everything but the timers' messages. PeekMessage delivers the messages other threads
            // sent, then takes the first of what is queued in a fixed order (posted messages,
            // input, painting, and timers last): once the queue holds a message of another kind
            // than these two, the one it takes is not a timer's. Under Wine 8 GetQueueStatus is a
            // server round trip of its own, as costly as an empty PeekMessage, and reads the X
            // server's input as PeekMessage does (keys typed through X reached a loop that asked
            // only GetQueueStatus while a timer was due: bench/RESULTS.md, "Figures the loop's
            // comments refer to"), so leaving the timers out costs one more round trip, and only
            // when there is a message to take. On Windows the extra call is an ordinary system
            // call.
            ++stats_.queueCalls;
            const UINT pending = HIWORD(::GetQueueStatus(MessageKinds())) & ~QS_TIMER;
            if (pending == 0) return woken;
            if (pending == QS_SENDMESSAGE) {
                // Only sent messages: a plain PeekMessage would deliver them and then take a
                // timer's message. This delivers them and takes nothing.
                ++stats_.queueCalls;
                ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
                return true;
            }
        }
        ++stats_.queueCalls;
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return woken;
        if (msg.message == WM_QUIT) return true;
        if (msg.hwnd && msg.hwnd == wakeTarget_ && (msg.message == WM_NULL || msg.message == WM_TIMER)) {
            if (msg.message == WM_TIMER) ::KillTimer(wakeTarget_, kWakeTimer);
            if (LoopEvents* events = AttachedEvents()) events->MainThreadWoken(true);
            woken = true;
            continue;
        }
        if (IsHousekeeping(msg.message)) {
            ::DispatchMessageW(&msg);
            return true;
        }
        const CallbackScope callback;
        // Dialog keys (Tab, Shift+Tab, arrows) move the focus between a form's controls.
        const HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && IsForm(root) && ::IsDialogMessageW(root, &msg)) return true;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
        return true;
    }
}

// Before the hidden window exists there is no window to wake, and a message posted to no window
// would go to the calling thread's own queue.
bool MessageLoop::Wake()
{
    const HWND target = wakeTarget_.load(std::memory_order_acquire);
    return target && ::PostMessageW(target, WM_NULL, 0, 0) != FALSE;
}

// A timer's message comes only when no other message, input or painting is pending. Without
// a timer the wake-up must still come: then as a message. Before the hidden window exists there
// is nothing to set it on (a timer of no window would be the calling thread's own).
bool MessageLoop::WakeLater()
{
    const HWND target = wakeTarget_.load(std::memory_order_acquire);
    return target && (::SetTimer(target, kWakeTimer, USER_TIMER_MINIMUM, nullptr) != 0 || Wake());
}

// A burst that wrote into the windows is shown at once: input keeps coming between bursts, and a
// paint waits until no posted message is pending at all, which a busy loop may never reach.
void MessageLoop::PaintPending()
{
    ::EnumThreadWindows(::GetCurrentThreadId(), &PaintForm, 0);
}

BOOL CALLBACK MessageLoop::PaintForm(HWND hwnd, LPARAM)
{
    if (IsForm(hwnd)) ::RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return TRUE;
}

// The wake-ups that somebody else's loop (a modal one) dispatches.
LRESULT CALLBACK MessageLoop::WakeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NULL || (message == WM_TIMER && wparam == kWakeTimer)) {
        if (message == WM_TIMER) ::KillTimer(hwnd, kWakeTimer);
        try {
            if (LoopEvents* events = AttachedEvents()) events->MainThreadWoken(false);
        } catch (...) {
            ReportCallbackFailure(std::current_exception());
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace tk::win32
