// Native windows: forms, each of a window class of our own that reports the form's events to the
// control behind it, and the system's controls on them (edits, labels, buttons) with their fonts.
// Places, sizes and font heights arrive scaled to the window's DPI already (the control layer
// does that); what the system adds, the frame, the default font and the icons, is taken here for
// that DPI.
#include "toolkit/win32/win32_internal.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/sysutils.h"

namespace tk::win32 {

namespace {

constexpr UINT_PTR kFirstControlId = 100;  // clear of IDOK/IDCANCEL, which dialog keys send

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

    int Dpi() const override { return dpi_; }
    Size TextExtent() const override;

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
    LRESULT OnClose();
    LRESULT OnCommand(WPARAM wparam, LPARAM lparam);
    LRESULT OnActivate(WPARAM wparam, LPARAM lparam);
    LRESULT OnNcDestroy(WPARAM wparam, LPARAM lparam);
    LRESULT OnGetDpiScaledSize(WPARAM wparam, LPARAM lparam);
    LRESULT OnDpiChanged(WPARAM wparam, LPARAM lparam);
    void SetIcons();
    LRESULT Default(UINT message, WPARAM wparam, LPARAM lparam)
    {
        return ::DefWindowProcW(hwnd_, message, wparam, lparam);
    }
    static const wchar_t* FormClass(const std::string& className);
    RECT OuterRect(const Bounds& bounds) const;

    WindowKind kind_;
    WindowEvents* events_;
    HWND hwnd_ = nullptr;
    HWND lastFocus_ = nullptr;
    // The DPI the window was made at (as the system says, where it can), then as WM_DPICHANGED
    // tells.
    int dpi_;
    UniqueFont font_;
    UniqueIcon smallIcon_;  // a form's, for its DPI
    UniqueIcon bigIcon_;
};

Win32Window::Win32Window(const WindowParams& params)
    : kind_(params.kind), events_(params.events), dpi_(params.dpi)
{
    const std::wstring text = Widen(params.text);
    const Bounds& b = params.bounds;
    if (kind_ == WindowKind::Form) {
        const RECT outer = OuterRect(b);
        hwnd_ = ::CreateWindowExW(kFormExStyle, FormClass(params.className), text.c_str(), kFormStyle, outer.left,
                                  outer.top, outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                                  Instance(), this);
        if (hwnd_) {
            dpi_ = WindowDpi(hwnd_, dpi_);  // the system may have put it on a screen of another DPI
            SetIcons();
        }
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
            // One line per line of the caption, cut where the window ends (SS_LEFT would wrap
            // words onto lines below, out of sight).
            style |= SS_LEFTNOWORDWRAP;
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

// The window class of one form class. FormClass hands out its name's text, for as long as the
// process runs. Its large icon is LoadIconW's, shared: the system frees it. The small one is
// loaded at the small icon's size without LR_SHARED (shared icons are kept one per resource, and
// asked for again at another size the system may hand back the one it has: the large one), so it
// is ours. The class shows it while it is registered, that is until the process ends: it goes
// with the class when this list is destroyed at exit. While a window of the class is left
// (UnregisterClassW then refuses) that window still shows it, and the process's end frees it.
struct FormWindowClass {
    std::wstring name;
    UniqueIcon smallIcon;

    ~FormWindowClass()
    {
        if (smallIcon && !::UnregisterClassW(name.c_str(), Instance())) smallIcon.release();
    }
};

const wchar_t* Win32Window::FormClass(const std::string& className)
{
    // One window class per form class, named after it; registered on first use.
    static std::vector<std::unique_ptr<FormWindowClass>> registered;
    const std::wstring name = Widen(className.empty() ? "TForm" : className);
    for (const auto& known : registered)
        if (known->name == name) return known->name.c_str();
    auto stored = std::make_unique<FormWindowClass>();
    stored->name = name;
    stored->smallIcon.reset(static_cast<HICON>(::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON,
                                                            ::GetSystemMetrics(SM_CXSMICON),
                                                            ::GetSystemMetrics(SM_CYSMICON), 0)));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &FormProc;
    wc.hInstance = Instance();
    wc.hIcon = ::LoadIconW(Instance(), L"MAINICON");
    wc.hIconSm = stored->smallIcon.get();
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = stored->name.c_str();
    if (!::RegisterClassExW(&wc)) {
        const DWORD error = ::GetLastError();
        stored->smallIcon.reset();  // no class of ours shows it (one already there has icons of its own)
        if (error != ERROR_CLASS_ALREADY_EXISTS)
            throw Exception("Cannot register the window class " + Narrow(name) + ": " + SystemErrorMessage(error));
    }
    const wchar_t* const registeredName = stored->name.c_str();  // stays where it is as the list grows
    registered.push_back(std::move(stored));
    return registeredName;
}

RECT Win32Window::OuterRect(const Bounds& bounds) const
{
    RECT rect{bounds.left, bounds.top, bounds.left + bounds.width, bounds.top + bounds.height};
    if (kind_ != WindowKind::Form) return rect;
    // The stored size is the client area's: add the frame and title bar outside it, keeping the
    // outer top-left corner where it was asked to be.
    RECT frame{0, 0, bounds.width, bounds.height};
    AdjustWindowRectForDpi(frame, kFormStyle, kFormExStyle, Dpi());
    return {bounds.left, bounds.top, bounds.left + (frame.right - frame.left), bounds.top + (frame.bottom - frame.top)};
}

void Win32Window::SetFont(const FontRequest& font)
{
    HFONT handle = nullptr;
    UniqueFont own;
    if (font.useDefault) {
        handle = DefaultFont(font.dpi);
    } else {
        LOGFONTW logFont{};
        ::GetObjectW(DefaultFont(font.dpi), sizeof logFont, &logFont);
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
            const std::wstring face = InstalledFace(Widen(font.name));
            lstrcpynW(logFont.lfFaceName, face.c_str(), LF_FACESIZE);
        }
        own.reset(::CreateFontIndirectW(&logFont));
        handle = own.get();
    }
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(handle), TRUE);
    font_ = std::move(own);  // the previous font is released only once the window has the new one
}

// The caption in the label's font, as the static control draws it (without DT_WORDBREAK, as
// SS_LEFTNOWORDWRAP draws). Hinted text does not grow exactly with the DPI ("Результат" in bold
// Arial Narrow is 65 pixels wide at 16 pixels high, and 101 at 24, the height at 150 %).
Size Win32Window::TextExtent() const
{
    if (kind_ != WindowKind::Label || !hwnd_) return {};
    const std::wstring text = Widen(Text());
    if (text.empty()) return {};
    const UniqueScreenDc dc(::GetDC(nullptr));
    if (!dc) return {};
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0));
    const HGDIOBJ previous = font ? ::SelectObject(dc.get(), font) : nullptr;
    RECT needed{0, 0, 0, 0};
    ::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_EXPANDTABS);
    if (previous) ::SelectObject(dc.get(), previous);
    return {needed.right - needed.left, needed.bottom - needed.top};
}

LRESULT CALLBACK Win32Window::FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        // The window's first message: from here on every message finds the form's object.
        auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Messages before WM_NCCREATE, after WM_NCDESTROY and housekeeping reach none of our code.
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
    case WM_CLOSE: return OnClose();
    case WM_COMMAND: return OnCommand(wparam, lparam);
    case WM_ACTIVATE: return OnActivate(wparam, lparam);
    case WM_NCDESTROY: return OnNcDestroy(wparam, lparam);
    case WM_GETDPISCALEDSIZE: return OnGetDpiScaledSize(wparam, lparam);
    case WM_DPICHANGED: return OnDpiChanged(wparam, lparam);
    default: return Default(message, wparam, lparam);
    }
}

// The user asked the form to close: the form decides; it does not simply go away.
LRESULT Win32Window::OnClose()
{
    if (events_) events_->NativeCloseRequest();
    return 0;
}

// A button on the form was pressed: the system tells the form, and the button's control hears it.
LRESULT Win32Window::OnCommand(WPARAM wparam, LPARAM lparam)
{
    if (!lparam || HIWORD(wparam) != BN_CLICKED) return Default(WM_COMMAND, wparam, lparam);
    if (Win32Window* control = FromHandle(reinterpret_cast<HWND>(lparam)); control && control->events_)
        control->events_->NativeClick();
    return 0;
}

// Keep the focused control across deactivation, and start on the first tab stop.
LRESULT Win32Window::OnActivate(WPARAM wparam, LPARAM lparam)
{
    if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus && ::IsChild(hwnd_, focus)) lastFocus_ = focus;
        return Default(WM_ACTIVATE, wparam, lparam);
    }
    HWND target = lastFocus_ && ::IsWindow(lastFocus_) ? lastFocus_ : ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    if (target) ::SetFocus(target);
    return 0;  // not the default's, which would give the focus to the form itself
}

// The window's last message: the object lets go of the handle, so that its destructor does not
// destroy the window again (or, later, another window that has the same handle).
LRESULT Win32Window::OnNcDestroy(WPARAM wparam, LPARAM lparam)
{
    const HWND hwnd = std::exchange(hwnd_, nullptr);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return ::DefWindowProcW(hwnd, WM_NCDESTROY, wparam, lparam);
}

// The form is about to go to a screen of another DPI: the system asks what outer size it wants
// there. Its client area scaled by the new DPI / the old, with the new DPI's frame (without this
// answer the system would scale the whole outer size, frame included).
LRESULT Win32Window::OnGetDpiScaledSize(WPARAM wparam, LPARAM lparam)
{
    const int dpi = static_cast<int>(wparam);
    RECT client{};
    if (dpi <= 0 || !::GetClientRect(hwnd_, &client)) return FALSE;
    const int from = Dpi();
    RECT outer{0, 0, ::MulDiv(client.right, dpi, from), ::MulDiv(client.bottom, dpi, from)};
    AdjustWindowRectForDpi(outer, kFormStyle, kFormExStyle, dpi);
    auto* size = reinterpret_cast<SIZE*>(lparam);
    size->cx = outer.right - outer.left;
    size->cy = outer.bottom - outer.top;
    return TRUE;
}

// The form is at another DPI now: it gets the icons of that DPI, and the form's control is told
// with the suggested place, which it applies (scaling everything on the form again).
LRESULT Win32Window::OnDpiChanged(WPARAM wparam, LPARAM lparam)
{
    dpi_ = HIWORD(wparam);
    SetIcons();
    const RECT& outer = *reinterpret_cast<const RECT*>(lparam);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectForDpi(frame, kFormStyle, kFormExStyle, dpi_);
    const Bounds suggested{outer.left, outer.top, (outer.right - outer.left) - (frame.right - frame.left),
                           (outer.bottom - outer.top) - (frame.bottom - frame.top)};
    if (events_)
        events_->NativeDpiChanged(dpi_, suggested);
    else
        ::SetWindowPos(hwnd_, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

// A form's small icon (its caption) and big one (the task switcher) at the sizes of its DPI.
// The ones it showed before go once it shows the new ones. Without an icon resource the window
// class's stay.
void Win32Window::SetIcons()
{
    const int dpi = Dpi();
    UniqueIcon small = LoadIconOfSize(L"MAINICON", SystemMetricForDpi(SM_CXSMICON, dpi));
    UniqueIcon big = LoadIconOfSize(L"MAINICON", SystemMetricForDpi(SM_CXICON, dpi));
    if (small) {
        ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
        smallIcon_ = std::move(small);
    }
    if (big) {
        ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
        bigIcon_ = std::move(big);
    }
}

}  // namespace

std::unique_ptr<NativeWindow> NewWindow(const WindowParams& params)
{
    return std::make_unique<Win32Window>(params);
}

bool IsForm(HWND hwnd)
{
    return Win32Window::IsForm(hwnd);
}

}  // namespace tk::win32
