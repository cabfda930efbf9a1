// Inside the Windows back end: what its files share. Each file does one job (text, windows and
// controls, the loop and its wake-up, threads, resources and the error box), and
// backend_win32.cpp ties them together into the platform's Backend. Only the back end includes
// this.
#pragma once

#include "toolkit/win32/unique_handle.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/backend.h"

namespace tk::win32 {

// --- Text (text_win32.cpp) -------------------------------------------------------------------

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// The system's text for an error code, without the line break the system ends it with.
std::string SystemErrorMessage(DWORD code);
// The face to ask the system for in place of `face`: `face` itself where it is installed (or
// where nothing better is), else an installed face with its widths (Liberation Sans Narrow for
// Arial Narrow, ...), which the system's own substitution would not choose. Main thread.
std::wstring InstalledFace(const std::wstring& face);

// --- The back end (backend_win32.cpp) --------------------------------------------------------

inline HINSTANCE Instance()
{
    return ::GetModuleHandleW(nullptr);
}

// The application object listening to the loop; null before Initialize and after Detach.
LoopEvents* AttachedEvents();
// The system's font for messages at `dpi`, or the stock GUI font where it cannot be had. Main
// thread.
HFONT DefaultFont(int dpi);
// Hands an exception caught at the edge of a window procedure to the application.
inline void ReportCallbackFailure(std::exception_ptr error) noexcept
{
    tk::ReportCallbackFailure(AttachedEvents(), std::move(error));
}

// Tells the application around a call into its code.
struct CallbackScope : tk::CallbackScope {
    CallbackScope() : tk::CallbackScope(AttachedEvents()) {}
};

// The system's own timers (a caret's blinking, watching the pointer over a button); the headers
// do not name the message.
constexpr UINT kSystemTimer = 0x0118;

// Messages that reach no code of the application and never run a loop of their own. Their
// dispatch is no callback: the main thread stays where it is, and workers handing over meanwhile
// need not post it a wake-up (while the pointer rests on a button, Wine sends the button such a
// timer many times a second: bench/RESULTS.md, "Figures the loop's comments refer to").
inline bool IsHousekeeping(UINT message)
{
    return message == WM_NULL || message == kSystemTimer;
}

// --- Screen DPI (dpi_win32.cpp) -------------------------------------------------------------

// The system's DPI: the one every window has where the system knows no other.
int SystemDpi();
// The DPI `hwnd` is shown at; where the system cannot say, `known` (what the window was last told).
int WindowDpi(HWND hwnd, int known);
// The DPI of the screen that holds `point`.
int ScreenDpiAt(POINT point);
// AdjustWindowRectEx with the frame and title bar of `dpi` (no menu).
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi);
int SystemMetricForDpi(int index, int dpi);
// The system's font for messages at `dpi`.
std::optional<LOGFONTW> MessageFontForDpi(int dpi);
// An icon resource at `size` pixels square, ours to destroy; null when there is none.
UniqueIcon LoadIconOfSize(const wchar_t* name, int size);

// --- Windows and controls (window_win32.cpp) -------------------------------------------------

std::unique_ptr<NativeWindow> NewWindow(const WindowParams& params);
// Whether `hwnd` is one of our forms (a window of a form class, not a system dialog).
bool IsForm(HWND hwnd);

// --- The loop and its wake-up (loop_win32.cpp) -----------------------------------------------

// What the loop has done, counted for its tests (main thread).
struct LoopStats {
    long passes = 0;             // passes that told the application (PassEnded)
    long queueCalls = 0;         // PeekMessage and GetQueueStatus calls: server round trips under Wine
    long sleeps = 0;             // WaitMessage calls
    long looksWithoutTimers = 0;  // looks that left the timers' messages in the queue
    long busyTimerLooks = 0;      // looks with timers right after a pass that served
    long sleepsRightAfterTimersLeft = 0;  // sleeps whose last look left timers waiting
};

// For tests: told around each look at the queue, which takes one message (main thread).
class LoopObserver {
public:
    virtual void BeforeLook(bool timers) = 0;
    virtual void AfterLook(bool timers) = 0;

protected:
    ~LoopObserver() = default;
};

// The main thread's event loop, and the hidden window through which any thread wakes it.
class MessageLoop {
public:
    // Creates the hidden window, on the main thread; again, it keeps the one it has.
    void CreateWakeTarget();
    bool Pump(bool mayWait);
    bool Wake();
    bool WakeLater();

    const LoopStats& Stats() const { return stats_; }
    void SetObserver(LoopObserver* observer) { observer_ = observer; }

private:
    bool TimersDue();
    bool Take(bool timers);
    static void PaintPending();
    static LRESULT CALLBACK WakeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static BOOL CALLBACK PaintForm(HWND hwnd, LPARAM);

    std::atomic<HWND> wakeTarget_{nullptr};  // set once, on the main thread; read by any thread
    // The main thread's alone:
    bool busy_ = false;              // the last pass's burst ran hand-overs
    bool paintedSinceLook_ = false;  // and painted, since the last look
    bool lookedAtTimers_ = true;     // the last look took timers too
    std::chrono::steady_clock::time_point lastTimerLook_{};
    const std::function<void()> paintServed_ = &PaintPending;
    LoopStats stats_;
    LoopObserver* observer_ = nullptr;
};

// The platform's loop, for its tests.
MessageLoop& TheLoop();

// --- Threads (thread_win32.cpp) --------------------------------------------------------------

std::unique_ptr<OsThread> NewThread(std::size_t stackSize, void (*entry)(void*), void* argument);

// --- Resources, the executable's name, the error box (resources_win32.cpp) -------------------

std::optional<std::span<const std::byte>> ResourceData(std::string_view name);
std::string ExecutableName();
MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text);

}  // namespace tk::win32
