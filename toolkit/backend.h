// What the portable library needs from a platform, and the whole of it: a back end implements
// Backend (windows, the event loop, threads, resources) and the library never learns which one
// runs. The back ends are toolkit/win32 (the system's message queue), toolkit/gtk (GLib's main
// context) and toolkit/null (nothing to show: the host's tests and tools). "Main thread" is the
// thread that called Backend::Initialize; everything here is called on it unless it says
// otherwise.
//
// The event loop is the back end's own. The application runs it one pass at a time
// (Backend::Pump) and hears from it through LoopEvents, only at these points:
//
//   in Pump, after each message it dispatched   EndPassNow()    true: end the pass here
//   in Pump, at the end of every pass           PassEnded(show) the core serves its queue
//   in Pump, before it would block              AboutToSleep()  false: do not block
//   in Pump, once the block has ended           Woke()
//   a wake-up (Wake, WakeLater) is dispatched   MainThreadWoken(own loop or another)
//   around each call into the application       CallbackEntered / CallbackLeft
//   an exception at a callback's edge           CallbackFailed
//
// Everything else a platform needs to be quick (which messages to take first, when to look at
// timers, forcing a paint, system messages that reach no code of the application) stays inside
// its Pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

// The DPI at which stored forms give their places, sizes and font heights, and in which the
// program's own code reads and writes them, whatever the screen's DPI. The control layer scales
// them to the window's DPI where it hands them to the native window (controls.h).
constexpr int kDesignDpi = 96;

struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

enum class FontPitch { Default, Fixed, Variable };
enum class FontQuality { Default, Draft, Proof, NonAntialiased, Antialiased, ClearType };

// A font as a control asks for it. `useDefault` means the platform's default GUI font.
struct FontRequest {
    bool useDefault = true;
    std::string name;
    int height = 0;       // Windows convention: negative = character height without leading
    int charset = 1;      // DEFAULT_CHARSET
    FontPitch pitch = FontPitch::Default;
    FontQuality quality = FontQuality::Default;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    // The DPI the font is shown at. `height` is already scaled to it; a default font is the
    // platform's default for this DPI.
    int dpi = kDesignDpi;
    friend bool operator==(const FontRequest&, const FontRequest&) = default;
};

enum class WindowKind { Form, Edit, Label, Button };

// Events a native window reports to the control behind it.
class WindowEvents {
public:
    virtual void NativeClick() {}          // a button was pressed
    virtual void NativeCloseRequest() {}   // the user asked a form to close
    // A form's DPI changed (it was moved to a screen of another DPI, or the screen's changed).
    // `suggested` is the place and size the system proposes for it at the new DPI, in the
    // convention of WindowParams::bounds, in the new DPI's pixels.
    virtual void NativeDpiChanged(int /*dpi*/, const Bounds& /*suggested*/) {}

protected:
    ~WindowEvents() = default;
};

class NativeWindow;

struct WindowParams {
    WindowKind kind = WindowKind::Form;
    std::string className;         // forms: the component's class name
    NativeWindow* parent = nullptr;
    WindowEvents* events = nullptr;
    std::string text;
    // Forms: left/top of the outer frame, width/height of the client area. Controls: relative to
    // the parent's client area.
    Bounds bounds;
    bool tabStop = false;
    // The DPI `bounds` are in (already scaled to it); a form's frame is made for it.
    int dpi = kDesignDpi;
};

// One native window. Destroying the object destroys the window.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual void SetText(std::string_view utf8) = 0;
    virtual std::string Text() const = 0;
    virtual void SetBounds(const Bounds& bounds) = 0;
    virtual void SetFont(const FontRequest& font) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Places this window right after `previous` in its parent's tab (z) order; first when null.
    virtual void PlaceAfter(NativeWindow* previous) = 0;
    // The DPI the window is shown at now. Platforms without DPI scaling keep the default.
    virtual int Dpi() const { return kDesignDpi; }
    // A label's caption as it is drawn in the label's font, on one line per line of the caption:
    // the width of the widest and the height of all, in the window's pixels. The control layer
    // sizes the label from it (controls.h); the window itself keeps the size it is given and cuts
    // what does not fit. Other kinds of window: 0 x 0.
    virtual Size TextExtent() const { return {}; }
};

// The seven priority levels of a thread, lowest to highest. Each back end maps them to its
// system's own values.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// An operating-system thread, created suspended. Destroying the object releases the handle; it
// neither stops nor waits for the thread. The library waits for a thread (Wait) at most once, on
// the thread that destroys the object right after; whoever else waits for a thread waits on the
// library's own record of it, never on the system's handle.
class OsThread {
public:
    virtual ~OsThread() = default;
    // Starts the thread. Throws EThread "Thread error: %s" when the system refuses.
    virtual void Resume() = 0;
    // The system's nearest to `priority`. Where the process may not raise a thread's priority,
    // the highest it may have; a thread that has ended takes it without complaint. Throws EThread
    // "Thread error: %s" for any other refusal.
    virtual void SetPriority(TThreadPriority priority) = 0;
    virtual void Wait() = 0;  // until the thread has ended
    virtual std::uint32_t Id() const = 0;
};

enum class MessageBoxResult { Ok, Cancel };

// What the application object hears from the platform's event loop. All of it on the main thread,
// from inside the back end's code; none of it may be called once Detach has returned.
class LoopEvents {
public:
    // A wake-up (Backend::Wake, WakeLater) was dispatched: by Pump (`inOwnLoop`), or by another
    // loop that runs inside a callback (a modal box, a window being moved), which has no end of a
    // pass: then the application serves its queue in this call, and may ask for WakeLater.
    // Several wake-ups may arrive as one; each arrives at most once.
    virtual void MainThreadWoken(bool inOwnLoop) = 0;

    // Inside Pump, after each message it dispatched (after a wake-up it took for itself, as the
    // back end likes): true when the pass must end now though more may be pending (the
    // application has not served its queue for too long, or it is ending).
    virtual bool EndPassNow() = 0;
    // Inside Pump, once per pass, after the messages it handled (none, when nothing was pending):
    // the application serves its queue. When it ran anything it calls `showServed` (when set)
    // before it returns, as part of the serving: a back end whose painting waits until nothing
    // else is pending forces it there. True when it ran anything: the loop is busy, and must not
    // block before it has looked again.
    virtual bool PassEnded(const std::function<void()>& showServed) = 0;
    // Inside Pump(true), after a pass that handled nothing and served nothing, right before the
    // back end blocks until a message or a wake-up comes: the application looks at its queue. True:
    // block now, and call Woke once the block has ended, before anything is dispatched (what the
    // system delivers while blocking, as Windows delivers messages other threads sent, is a
    // callback as any other). False: do not block (Woke is not called); the pass is over. Never
    // nested: a second AboutToSleep before Woke is refused.
    virtual bool AboutToSleep() = 0;
    virtual void Woke() = 0;

    // Around every call the platform makes into the application's code (a message it dispatches,
    // a window's callback), which may run a loop of its own. They nest.
    virtual void CallbackEntered() = 0;
    virtual void CallbackLeft() = 0;
    // An exception was caught at the edge of a platform callback (it must not cross it).
    virtual void CallbackFailed(std::exception_ptr error) = 0;

protected:
    ~LoopEvents() = default;
};

// For back ends, at the edge of every call from the platform into the application's code: tells
// the application (when one listens) the call began and ended. Scopes nest.
class CallbackScope {
public:
    explicit CallbackScope(LoopEvents* events) : events_(events)
    {
        if (events_) events_->CallbackEntered();
    }
    ~CallbackScope()
    {
        if (events_) events_->CallbackLeft();
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    LoopEvents* events_;
};

// For back ends: hands an exception caught at the edge of a platform callback to the application
// (when one listens). Nothing leaves it, not even a failure to report.
void ReportCallbackFailure(LoopEvents* events, std::exception_ptr error) noexcept;

class Backend {
public:
    virtual ~Backend() = default;

    // Main thread (the calling thread becomes it): sets up the event loop and whatever wakes it.
    // `events` hears the loop from now on. Called again (a second application object in a test),
    // it keeps what it set up and listens to the new `events`.
    virtual void Initialize(LoopEvents& events) = 0;
    // The application object is going away: from now on no event reaches it.
    virtual void Detach() = 0;

    virtual std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params) = 0;
    // The DPI of the screen on which a form placed at `where` (at the design DPI) would appear:
    // the DPI its first native window is made for. Platforms without DPI scaling keep the default.
    virtual int ScreenDpi(const Bounds& /*where*/) { return kDesignDpi; }

    // --- The event loop ------------------------------------------------------------------------

    // Main thread: one pass of the platform's own loop. Dispatches what is pending, in the
    // platform's own order and with its own tricks, asking EndPassNow after each message; then
    // PassEnded. When the pass handled nothing, the application served nothing and `mayWait`,
    // AboutToSleep, and if it agrees blocks until a message or a wake-up comes, and Woke. It
    // never blocks otherwise. A wake-up it dispatches is reported as MainThreadWoken(true);
    // whether it also counts as a message of the pass is the back end's to say. It may be called from inside a callback (a nested loop: the
    // application's ProcessMessages in an event handler). Before Initialize and after Detach it
    // dispatches at most one message and tells nobody.
    // Returns false only when a look at everything found nothing pending (the application's
    // ProcessMessages loops until then); true when it handled something, the application served,
    // or something may still wait (a kind of message it chose not to look at in this pass).
    virtual bool Pump(bool mayWait) = 0;
    // Any thread, any time: makes the main thread's loop dispatch MainThreadWoken soon: Pump's, or
    // whichever loop runs on the main thread (a modal one); a blocked Pump wakes. It must not
    // block, nor wait for the main thread. False when the platform refused (a full message queue,
    // no loop yet: before Initialize): then no wake-up is on its way, and the caller tries again
    // later. A wake-up that was accepted may still be lost (code that empties a queue): the
    // caller copes.
    virtual bool Wake() = 0;
    // Main thread: the same, but dispatched only once the loop has handled its pending input and
    // painted. False as for Wake.
    virtual bool WakeLater() = 0;

    // --- Threads -------------------------------------------------------------------------------

    // Any thread: creates a suspended thread running entry(argument) with at least `stackSize`
    // bytes of stack. Throws EThread "Thread creation error: %s" with the system's message when
    // the system refuses.
    virtual std::unique_ptr<OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*),
                                                   void* argument) = 0;
    // Any thread: whether it is the main thread (none is before Initialize).
    virtual bool IsMainThread() const = 0;

    // --- The process ---------------------------------------------------------------------------

    // A resource of the executable (RCDATA), or nothing. The bytes live as long as the process.
    virtual std::optional<std::span<const std::byte>> ResourceData(std::string_view name) = 0;
    // The executable's file name without path or extension.
    virtual std::string ExecutableName() = 0;
    // A modal error box with OK and Cancel. Runs a loop of its own until answered; hand-overs are
    // served meanwhile through MainThreadWoken(false).
    virtual MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text) = 0;
    // Ends the process at once.
    [[noreturn]] virtual void Halt(int exitCode) = 0;
};

// The back end in use: the platform's own unless a test installed another.
Backend& GetBackend();
// Installs `backend` (null: back to the platform's own). For tests.
void SetBackend(Backend* backend);
// The platform's own back end; defined by the platform directory that is linked in.
Backend& PlatformBackend();

}  // namespace tk
