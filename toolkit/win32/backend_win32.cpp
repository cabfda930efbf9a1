// The Windows back end: native windows and controls, the event loop, the main thread's wake-up,
// threads, resources and the error box, on the Win32 API.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <versionhelpers.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/sysutils.h"

namespace tk {

namespace {

// --- Text -----------------------------------------------------------------------------------

std::wstring Widen(std::string_view utf8)
{
    if (utf8.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty()) return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                          nullptr);
    return utf8;
}

// The system's text for an error code, without the line break the system ends it with.
std::string SystemErrorMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length ? Narrow({buffer, length}) : "System error code " + std::to_string(code);
    if (buffer) ::LocalFree(buffer);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// --- Handles --------------------------------------------------------------------------------

// One owner per kernel or GDI handle: closed exactly once, never copied.
template <class H, auto Close>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(H handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, H{})) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.handle_, H{}));
        return *this;
    }
    ~UniqueHandle() { reset(); }
    H get() const { return handle_; }
    explicit operator bool() const { return handle_ != H{}; }
    void reset(H handle = H{})
    {
        if (handle_) Close(handle_);
        handle_ = handle;
    }

private:
    H handle_{};
};

using UniqueKernelHandle = UniqueHandle<HANDLE, &::CloseHandle>;
using UniqueFont = UniqueHandle<HFONT, [](HFONT font) { ::DeleteObject(font); }>;

HINSTANCE Instance()
{
    return ::GetModuleHandleW(nullptr);
}

// --- Windows --------------------------------------------------------------------------------

class Win32Backend;
Win32Backend& TheBackend();
void ReportCallbackFailure(std::exception_ptr error) noexcept;

constexpr UINT_PTR kFirstControlId = 100;  // clear of IDOK/IDCANCEL, which dialog keys send
constexpr UINT_PTR kWakeTimer = 1;          // the hidden window's timer for a wake-up later
// The system's own timers (a caret's blinking, watching the pointer over a button); the headers
// do not name the message.
constexpr UINT kSystemTimer = 0x0118;

// Messages that reach no code of the application and never run a loop of their own. Their
// dispatch is no callback: the main thread stays where it is, and workers handing over meanwhile
// need not post it a wake-up (while the pointer rests on a button, Wine sends the button such a
// timer some 60 times a second).
bool IsHousekeeping(UINT message)
{
    return message == WM_NULL || message == kSystemTimer;
}

// Every kind of message GetQueueStatus can be asked about. Touch and pointer input are kinds of
// their own from Windows 8 on; an earlier system is not asked about flags it does not know.
UINT MessageKinds()
{
    constexpr UINT kClassic =
        QS_KEY | QS_MOUSE | QS_RAWINPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE;
    static const UINT kinds = ::IsWindows8OrGreater() ? kClassic | QS_TOUCH | QS_POINTER : kClassic;
    return kinds;
}

// Tells the application around a call into its code.
class CallbackScope {
public:
    CallbackScope();
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    LoopEvents* events_;
};

class Win32Window final : public NativeWindow {
public:
    explicit Win32Window(const WindowParams& params);
    ~Win32Window() override
    {
        if (hwnd_ && ::IsWindow(hwnd_)) {
            ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            ::DestroyWindow(hwnd_);
        }
    }

    void SetText(std::string_view utf8) override { ::SetWindowTextW(hwnd_, Widen(utf8).c_str()); }

    std::string Text() const override
    {
        std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
        return Narrow(text);
    }

    void SetBounds(const Bounds& bounds) override
    {
        const RECT outer = OuterRect(bounds);
        ::SetWindowPos(hwnd_, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void SetFont(const FontRequest& font) override;

    void Show() override
    {
        ::ShowWindow(hwnd_, SW_SHOWNORMAL);
        ::UpdateWindow(hwnd_);
    }

    void Hide() override { ::ShowWindow(hwnd_, SW_HIDE); }

    void PlaceAfter(NativeWindow* previous) override
    {
        const HWND after = previous ? static_cast<Win32Window*>(previous)->hwnd_ : HWND_TOP;
        ::SetWindowPos(hwnd_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    HWND Handle() const { return hwnd_; }
    static Win32Window* FromHandle(HWND hwnd)
    {
        return reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    static bool IsForm(HWND hwnd)
    {
        return reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &FormProc;
    }

private:
    static constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    static constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE;

    static LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT HandleFormMessage(UINT message, WPARAM wparam, LPARAM lparam);
    static const wchar_t* FormClass(const std::string& className);
    RECT OuterRect(const Bounds& bounds) const;

    WindowKind kind_;
    WindowEvents* events_;
    HWND hwnd_ = nullptr;
    HWND lastFocus_ = nullptr;
    UniqueFont font_;
};

class Win32Thread final : public OsThread {
public:
    Win32Thread(std::size_t stackSize, void (*entry)(void*), void* argument) : entry_(entry), argument_(argument)
    {
        DWORD id = 0;
        handle_.reset(::CreateThread(nullptr, stackSize, &Start, this,
                                     CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id));
        if (!handle_)
            throw EThread(FormatS("Thread creation error: %s", {SystemErrorMessage(::GetLastError())}));
        id_ = id;
    }

    void Resume() override
    {
        if (::ResumeThread(handle_.get()) == static_cast<DWORD>(-1))
            throw EThread(FormatS("Thread error: %s", {SystemErrorMessage(::GetLastError())}));
    }
    void SetPriority(int osPriority) override
    {
        if (!::SetThreadPriority(handle_.get(), osPriority))
            throw EThread(FormatS("Thread error: %s", {SystemErrorMessage(::GetLastError())}));
    }
    void Wait() override
    {
        // Returning early would let the caller free what the thread still uses.
        if (::WaitForSingleObject(handle_.get(), INFINITE) == WAIT_FAILED)
            throw EThread(FormatS("Thread error: %s", {SystemErrorMessage(::GetLastError())}));
    }
    std::uint32_t Id() const override { return id_; }

private:
    static DWORD WINAPI Start(void* self)
    {
        // Copy out first: the entry may release the object that owns this Win32Thread.
        auto* thread = static_cast<Win32Thread*>(self);
        void (*entry)(void*) = thread->entry_;
        void* argument = thread->argument_;
        entry(argument);
        return 0;
    }

    void (*entry_)(void*);
    void* argument_;
    UniqueKernelHandle handle_;
    std::uint32_t id_ = 0;
};

class Win32Backend final : public Backend {
public:
    Win32Backend() : mainThread_(::GetCurrentThreadId()) {}

    void Initialize(LoopEvents& events) override
    {
        events_ = &events;
        mainThread_ = ::GetCurrentThreadId();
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
        const HWND target = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                              Instance(), nullptr);
        if (!target)
            throw Exception("Cannot create the application's hidden window: " + SystemErrorMessage(::GetLastError()));
        wakeTarget_.store(target, std::memory_order_release);
    }

    void Detach() override { events_ = nullptr; }

    std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params) override
    {
        return std::make_unique<Win32Window>(params);
    }

    bool ProcessMessage(bool timers) override
    {
        MSG msg;
        if (!timers) {
            // Everything but the timers' messages. PeekMessage delivers the messages other threads
            // sent, then takes the first of what is queued in a fixed order (posted messages,
            // input, painting, and timers last): once the queue holds a message of another kind
            // than these two, the one it takes is not a timer's. Under Wine 8 GetQueueStatus is a
            // server round trip of its own (35-40 us here, as much as an empty PeekMessage) and
            // reads the X server's input as PeekMessage does (measured: keys typed through X
            // reached a loop that asked only GetQueueStatus while a timer was due), so leaving the
            // timers out costs one more round trip, and only when there is a message to take. On
            // Windows the extra call is an ordinary system call.
            const UINT pending = HIWORD(::GetQueueStatus(MessageKinds())) & ~QS_TIMER;
            if (pending == 0) return false;
            if (pending == QS_SENDMESSAGE) {
                // Only sent messages: a plain PeekMessage would deliver them and then take a
                // timer's message. This delivers them and takes nothing.
                ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
                return true;
            }
        }
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
        if (msg.message == WM_QUIT) return true;
        if (msg.hwnd && msg.hwnd == wakeTarget_ && (msg.message == WM_NULL || msg.message == WM_TIMER)) {
            // Our own wake-up, taken by our own loop: nothing to dispatch.
            if (msg.message == WM_TIMER) ::KillTimer(wakeTarget_, kWakeTimer);
            if (events_) events_->MainThreadWoken(true);
            return true;
        }
        if (IsHousekeeping(msg.message)) {
            ::DispatchMessageW(&msg);
            return true;
        }
        const CallbackScope callback;
        // Dialog keys (Tab, Shift+Tab, arrows) move the focus between a form's controls.
        const HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && Win32Window::IsForm(root) && ::IsDialogMessageW(root, &msg)) return true;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
        return true;
    }

    void WaitMessage() override { ::WaitMessage(); }

    // Before Initialize there is no window to wake, and a message posted to no window would go to
    // the calling thread's own queue.
    bool WakeMainThread() override
    {
        const HWND target = wakeTarget_.load(std::memory_order_acquire);
        return target && ::PostMessageW(target, WM_NULL, 0, 0) != FALSE;
    }

    // A timer's message comes only when no other message, input or painting is pending. Without
    // a timer the wake-up must still come: then as a message.
    bool WakeMainThreadLater() override
    {
        return ::SetTimer(wakeTarget_, kWakeTimer, USER_TIMER_MINIMUM, nullptr) != 0 || WakeMainThread();
    }

    void PaintPending() override
    {
        ::EnumThreadWindows(::GetCurrentThreadId(), &PaintForm, 0);
    }

    std::unique_ptr<OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument) override
    {
        return std::make_unique<Win32Thread>(stackSize, entry, argument);
    }

    bool IsMainThread() const override { return ::GetCurrentThreadId() == mainThread_; }

    std::optional<std::span<const std::byte>> ResourceData(std::string_view name) override
    {
        const HRSRC info = ::FindResourceW(nullptr, Widen(name).c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
        if (!info) return std::nullopt;
        const HGLOBAL resource = ::LoadResource(nullptr, info);
        const void* data = resource ? ::LockResource(resource) : nullptr;
        if (!data) return std::nullopt;
        return std::span<const std::byte>(static_cast<const std::byte*>(data), ::SizeofResource(nullptr, info));
    }

    std::string ExecutableName() override
    {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        const auto slash = path.find_last_of(L"\\/");
        std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        const auto dot = name.find_last_of(L'.');
        if (dot != std::wstring::npos && dot > 0) name.resize(dot);
        return Narrow(name);
    }

    MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text) override
    {
        const int answer = ::MessageBoxW(::GetActiveWindow(), Widen(text).c_str(), Widen(caption).c_str(),
                                         MB_ICONERROR | MB_OKCANCEL);
        return answer == IDCANCEL ? MessageBoxResult::Cancel : MessageBoxResult::Ok;
    }

    [[noreturn]] void Halt(int exitCode) override { ::ExitProcess(static_cast<UINT>(exitCode)); }

    LoopEvents* Events() const { return events_; }
    HFONT DefaultFont()
    {
        if (!defaultFont_) {
            NONCLIENTMETRICSW metrics{};
            metrics.cbSize = sizeof metrics;
            if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
                defaultFont_.reset(::CreateFontIndirectW(&metrics.lfMessageFont));
        }
        return defaultFont_ ? defaultFont_.get() : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }

private:
    static BOOL CALLBACK PaintForm(HWND hwnd, LPARAM)
    {
        if (Win32Window::IsForm(hwnd)) ::RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        return TRUE;
    }

    // The wake-ups that somebody else's loop (a modal one) dispatches.
    static LRESULT CALLBACK WakeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_NULL || (message == WM_TIMER && wparam == kWakeTimer)) {
            if (message == WM_TIMER) ::KillTimer(hwnd, kWakeTimer);
            try {
                if (LoopEvents* events = TheBackend().Events()) events->MainThreadWoken(false);
            } catch (...) {
                ReportCallbackFailure(std::current_exception());
            }
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

    DWORD mainThread_;
    LoopEvents* events_ = nullptr;
    std::atomic<HWND> wakeTarget_{nullptr};  // set once, on the main thread; read by any thread
    UniqueFont defaultFont_;
};

Win32Backend& TheBackend()
{
    // Never destroyed: threads still running while the process ends may reach it.
    static Win32Backend* const backend = new Win32Backend;
    return *backend;
}

CallbackScope::CallbackScope() : events_(TheBackend().Events())
{
    if (events_) events_->CallbackEntered();
}

CallbackScope::~CallbackScope()
{
    if (events_) events_->CallbackLeft();
}

void ReportCallbackFailure(std::exception_ptr error) noexcept
{
    try {
        if (LoopEvents* events = TheBackend().Events()) events->CallbackFailed(error);
    } catch (...) {
        // Reporting failed too; nothing may leave a window procedure.
    }
}

// --- Win32Window ----------------------------------------------------------------------------

Win32Window::Win32Window(const WindowParams& params) : kind_(params.kind), events_(params.events)
{
    const std::wstring text = Widen(params.text);
    const Bounds& b = params.bounds;
    if (kind_ == WindowKind::Form) {
        const RECT outer = OuterRect(b);
        hwnd_ = ::CreateWindowExW(kFormExStyle, FormClass(params.className), text.c_str(), kFormStyle, outer.left,
                                  outer.top, outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                                  Instance(), this);
    } else {
        static UINT_PTR nextId = kFirstControlId;
        const wchar_t* windowClass = L"Static";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD exStyle = 0;
        switch (kind_) {
        case WindowKind::Edit:
            windowClass = L"Edit";
            style |= ES_LEFT | ES_AUTOHSCROLL;
            exStyle = WS_EX_CLIENTEDGE;
            break;
        case WindowKind::Button:
            windowClass = L"Button";
            style |= BS_PUSHBUTTON;
            break;
        default:
            style |= SS_LEFT;
            break;
        }
        if (params.tabStop) style |= WS_TABSTOP;
        const HWND parent = params.parent ? static_cast<Win32Window*>(params.parent)->hwnd_ : nullptr;
        hwnd_ = ::CreateWindowExW(exStyle, windowClass, text.c_str(), style, b.left, b.top, b.width, b.height, parent,
                                  reinterpret_cast<HMENU>(nextId++), Instance(), nullptr);
        if (hwnd_) ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    if (!hwnd_) throw Exception("Cannot create a window: " + SystemErrorMessage(::GetLastError()));
}

const wchar_t* Win32Window::FormClass(const std::string& className)
{
    // One window class per form class, named after it; registered on first use.
    static std::vector<std::unique_ptr<std::wstring>> registered;
    const std::wstring name = Widen(className.empty() ? "TForm" : className);
    for (const auto& known : registered)
        if (*known == name) return known->c_str();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &FormProc;
    wc.hInstance = Instance();
    wc.hIcon = ::LoadIconW(Instance(), L"MAINICON");
    wc.hIconSm = static_cast<HICON>(::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    auto stored = std::make_unique<std::wstring>(name);
    wc.lpszClassName = stored->c_str();
    if (!::RegisterClassExW(&wc)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_CLASS_ALREADY_EXISTS)
            throw Exception("Cannot register the window class " + Narrow(name) + ": " + SystemErrorMessage(error));
    }
    registered.push_back(std::move(stored));
    return registered.back()->c_str();
}

RECT Win32Window::OuterRect(const Bounds& bounds) const
{
    RECT rect{bounds.left, bounds.top, bounds.left + bounds.width, bounds.top + bounds.height};
    if (kind_ != WindowKind::Form) return rect;
    // The stored size is the client area's: add the frame and title bar outside it, keeping the
    // outer top-left corner where it was asked to be.
    RECT frame{0, 0, bounds.width, bounds.height};
    ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    return {bounds.left, bounds.top, bounds.left + (frame.right - frame.left), bounds.top + (frame.bottom - frame.top)};
}

void Win32Window::SetFont(const FontRequest& font)
{
    HFONT handle = nullptr;
    UniqueFont own;
    if (font.useDefault) {
        handle = TheBackend().DefaultFont();
    } else {
        LOGFONTW logFont{};
        ::GetObjectW(TheBackend().DefaultFont(), sizeof logFont, &logFont);
        if (font.height != 0) logFont.lfHeight = font.height;
        logFont.lfWidth = 0;
        logFont.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
        logFont.lfItalic = font.italic;
        logFont.lfUnderline = font.underline;
        logFont.lfStrikeOut = font.strikeOut;
        logFont.lfCharSet = static_cast<BYTE>(font.charset);
        static constexpr BYTE qualities[] = {DEFAULT_QUALITY, DRAFT_QUALITY, PROOF_QUALITY, NONANTIALIASED_QUALITY,
                                             ANTIALIASED_QUALITY, CLEARTYPE_QUALITY};
        logFont.lfQuality = qualities[static_cast<int>(font.quality)];
        static constexpr BYTE pitches[] = {DEFAULT_PITCH, FIXED_PITCH, VARIABLE_PITCH};
        logFont.lfPitchAndFamily = pitches[static_cast<int>(font.pitch)];
        if (!font.name.empty()) {
            const std::wstring face = Widen(font.name);
            lstrcpynW(logFont.lfFaceName, face.c_str(), LF_FACESIZE);
        }
        own.reset(::CreateFontIndirectW(&logFont));
        handle = own.get();
    }
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(handle), TRUE);
    font_ = std::move(own);  // the previous font is released only once the window has the new one
}

LRESULT CALLBACK Win32Window::FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    Win32Window* self = FromHandle(hwnd);
    if (!self || IsHousekeeping(message)) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    try {
        const CallbackScope callback;
        return self->HandleFormMessage(message, wparam, lparam);
    } catch (...) {
        ReportCallbackFailure(std::current_exception());
        return 0;
    }
}

LRESULT Win32Window::HandleFormMessage(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CLOSE:
        // The form decides; it does not simply go away.
        if (events_) events_->NativeCloseRequest();
        return 0;
    case WM_COMMAND:
        if (lparam && HIWORD(wparam) == BN_CLICKED) {
            if (Win32Window* control = FromHandle(reinterpret_cast<HWND>(lparam)); control && control->events_)
                control->events_->NativeClick();
            return 0;
        }
        break;
    case WM_ACTIVATE:
        // Keep the focused control across deactivation, and start on the first tab stop.
        if (LOWORD(wparam) == WA_INACTIVE) {
            const HWND focus = ::GetFocus();
            if (focus && ::IsChild(hwnd_, focus)) lastFocus_ = focus;
        } else {
            HWND target = lastFocus_ && ::IsWindow(lastFocus_) ? lastFocus_ : ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
            if (target) ::SetFocus(target);
            return 0;
        }
        break;
    case WM_NCDESTROY: {
        const HWND hwnd = std::exchange(hwnd_, nullptr);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace

Backend& PlatformBackend()
{
    return TheBackend();
}

}  // namespace tk
