// What the portable library needs from a platform. The Windows back end (toolkit/win32) is the
// real one; unit tests install a recording fake. Everything here is called on the main thread
// unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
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

// An operating-system thread, created suspended. Destroying the object releases the handle; it
// neither stops nor waits for the thread. The library waits for a thread (Wait) at most once, on
// the thread that destroys the object right after; whoever else waits for a thread waits on the
// library's own record of it, never on the system's handle.
class OsThread {
public:
    virtual ~OsThread() = default;
    virtual void Resume() = 0;
    virtual void SetPriority(int osPriority) = 0;  // the platform's value (-15 ... 15)
    virtual void Wait() = 0;                        // until the thread has ended
    virtual std::uint32_t Id() const = 0;
};

enum class MessageBoxResult { Ok, Cancel };

// What the application object hears from the platform's event loop.
class LoopEvents {
public:
    // A wake-up (WakeMainThread, WakeMainThreadLater) arrived: taken by ProcessMessage, the
    // application's own loop, or delivered by another loop (a modal one) when not.
    virtual void MainThreadWoken(bool inOwnLoop) = 0;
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

    // Sets up the event loop and the hidden window that receives the main thread's wake-ups.
    virtual void Initialize(LoopEvents& events) = 0;
    // The application object is going away: from now on no event reaches it.
    virtual void Detach() = 0;

    virtual std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params) = 0;
    // The DPI of the screen on which a form placed at `where` (at the design DPI) would appear:
    // the DPI its first native window is made for. Platforms without DPI scaling keep the default.
    virtual int ScreenDpi(const Bounds& /*where*/) { return kDesignDpi; }

    // Handles one pending message; false when there was none. Without `timers` the timers'
    // messages are left where they are, to be taken by a later look.
    virtual bool ProcessMessage(bool timers) = 0;
    // Sleeps until a message arrives (returns at once if one came since the last look).
    virtual void WaitMessage() = 0;
    // Any thread: makes the main thread's event loop report MainThreadWoken soon. False when the
    // system refused (a full message queue, say): then no wake-up is on its way.
    virtual bool WakeMainThread() = 0;
    // Main thread: the same, but only once the loop has handled its pending input and painted.
    virtual bool WakeMainThreadLater() = 0;
    // Paints now whatever in the application's windows waits to be painted (painting otherwise
    // waits until no posted message is pending, which a busy loop may never reach).
    virtual void PaintPending() = 0;

    // Creates a suspended thread running entry(argument). Throws EThread "Thread creation error:
    // %s" with the system's message when the system refuses.
    virtual std::unique_ptr<OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*),
                                                   void* argument) = 0;
    // Any thread.
    virtual bool IsMainThread() const = 0;

    // A resource of the executable (RCDATA), or nothing.
    virtual std::optional<std::span<const std::byte>> ResourceData(std::string_view name) = 0;
    // The executable's file name without path or extension.
    virtual std::string ExecutableName() = 0;
    // A modal error box with OK and Cancel.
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
