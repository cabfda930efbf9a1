// probe.exe: the end-to-end tests' eyes and hands inside the Wine prefix.
//
// It runs beside the program under test, finds its windows and reports what a user would see:
// places, sizes, styles, texts, fonts, the focus and the error box, each answer one line of JSON
// (UTF-8) on stdout. It also acts on windows by messages (close, click, press a box button);
// real keyboard and mouse input comes from xdotool on the X side instead.
//
// Usage:  probe.exe COMMAND [key=value ...]   one command, then exit (exit code 1 if it failed)
//         probe.exe serve                     one command per line on stdin, until end of input
// Values are UTF-8 with %XX escapes (for spaces, '%' and '='); window handles are decimal or 0x hex.
//
// Commands:
//   ping
//   windows [pid=N]                         top-level windows (all, or of one process)
//   wait-window [class=C] [title=T] [pid=N] [timeout=MS]
//                                           waits for a visible top-level window, then describes it
//   describe hwnd=H                         a window and its children in z-order (= tab order)
//   fonts hwnd=H                            the fonts of a window and its children, read in-process
//   focus hwnd=H                            focus and active window of H's thread, in_move_size
//   text hwnd=H                             WM_GETTEXT
//   post hwnd=H msg=click|close             BM_CLICK or WM_CLOSE, posted (never blocks on a modal loop)
//   send hwnd=H msg=click|close [timeout=MS]
//                                           the same, sent: answered once handled (handled ahead
//                                           of posted messages and input)
//   wait-dialog [pid=N] [timeout=MS]        waits for a message box (#32770) and reads it:
//                                           caption, text (static 0xFFFF), buttons, icon
//   dialog hwnd=H                           reads message box H
//   press hwnd=H id=N                       presses button N of dialog H (IDOK=1, IDCANCEL=2)
//   wait-gone hwnd=H [timeout=MS]           waits until the window is destroyed
//   close-box hwnd=H                        screen point of the caption's close button
//   watch hwnd=H [until=T] [contains=T] [above=N] [below=N] [button=B] [timeout=MS] [interval=MS]
//                                           reads H's text over and over (every `interval`, 1 ms by
//                                           default) until it is T, contains T, is a number above
//                                           or below N, or `timeout` passes; reports every change
//                                           of the text and how often button B was seen disabled
//   responsive hwnd=H duration=MS [timeout=MS] [interval=MS]
//                                           for `duration`, sends H WM_NULL and WM_GETTEXT, each
//                                           allowed `timeout` (2000 by default); reports the worst
//                                           and mean round trip and how many timed out
//   click hwnd=H [count=N] [together=1] [timeout=MS]
//                                           presses button H N times with sent BM_CLICKs, each
//                                           once the last one was handled (together=1: all at
//                                           once); stops early when its program shows a message
//                                           box (reported as "dialog", with the clicks still pending)
//   thread-limit [stack=BYTES] [max=N]      how many threads with that stack this process can
//                                           have at once (up to N); error: CreateThread's
//   stats pid=N                             the process's threads, handles and memory
//   record-typing hwnd=H                    from now on H's program counts the characters H takes
//                                           (WM_CHAR), with H's text right after each (fontspy.h)
//   typing hwnd=H                           reads that record: chars, typed, text_after
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "fontspy.h"
#include "handle_table.h"
#include "toolkit/win32/unique_handle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- text ---------------------------------------------------------------------------------------

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---- JSON output --------------------------------------------------------------------------------

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Builds one JSON object; values added in order.
class Obj {
public:
    Obj& Raw(const char* key, const std::string& json) {
        body_ += (body_.empty() ? "" : ",") + Quote(key) + ":" + json;
        return *this;
    }
    Obj& Str(const char* key, const std::string& v) { return Raw(key, Quote(v)); }
    Obj& Str(const char* key, const std::wstring& v) { return Raw(key, Quote(Utf8(v))); }
    Obj& Int(const char* key, long long v) { return Raw(key, std::to_string(v)); }
    Obj& Bool(const char* key, bool v) { return Raw(key, v ? "true" : "false"); }
    std::string Json() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

std::string Array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

std::string RectJson(const RECT& r) {
    return Array({std::to_string(r.left), std::to_string(r.top), std::to_string(r.right - r.left),
                  std::to_string(r.bottom - r.top)});
}

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- RAII ---------------------------------------------------------------------------------------

using tk::win32::UniqueGdiObject;
using tk::win32::UniqueDc;
using tk::win32::UniqueKernelHandle;
using tk::win32::UniqueScreenDc;

// The screen's device context, or Failure.
UniqueScreenDc ScreenDc() {
    UniqueScreenDc dc(GetDC(nullptr));
    if (!dc) throw Failure("GetDC failed");
    return dc;
}

// A 32-bit top-down bitmap selected into its own memory DC.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        dc_.reset(CreateCompatibleDC(nullptr));
        bitmap_.reset(CreateDIBSection(dc_.get(), &bi, DIB_RGB_COLORS, &bits_, nullptr, 0));
        if (!dc_ || !bitmap_ || !bits_) throw Failure("cannot create a bitmap");
        old_ = SelectObject(dc_.get(), bitmap_.get());
    }
    // The bitmap leaves the DC before either is deleted: the members go after this, bitmap first.
    ~Canvas() {
        if (old_) SelectObject(dc_.get(), old_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return dc_.get(); }
    DWORD Pixel(int x, int y) const {
        GdiFlush();
        return static_cast<const DWORD*>(bits_)[y * width_ + x] & 0xFFFFFF;
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    UniqueDc dc_;
    UniqueGdiObject<HBITMAP> bitmap_;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

// Memory in another process, released with it.
class RemoteMemory {
public:
    RemoteMemory(HANDLE process, size_t size)
        : process_(process), address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {
        if (!address_) throw Failure("VirtualAllocEx failed");
    }
    ~RemoteMemory() { VirtualFreeEx(process_, address_, 0, MEM_RELEASE); }
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;
    void* get() const { return address_; }
    void Write(const void* data, size_t size) {
        SIZE_T done = 0;
        if (!WriteProcessMemory(process_, address_, data, size, &done) || done != size)
            throw Failure("WriteProcessMemory failed");
    }
    void Read(void* data, size_t size) const {
        SIZE_T done = 0;
        if (!ReadProcessMemory(process_, address_, data, size, &done) || done != size)
            throw Failure("ReadProcessMemory failed");
    }

private:
    HANDLE process_;
    void* address_;
};

class Library {
public:
    explicit Library(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {
        if (!module_) throw Failure("cannot load " + Utf8(path));
    }
    ~Library() { FreeLibrary(module_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

// ---- running code in the program under test -----------------------------------------------------

std::wstring OwnDirectory() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

// Where a module that this process has loaded sits in the other process (bases may differ).
UINT_PTR RemoteBase(HANDLE process, const wchar_t* name) {
    HMODULE modules[512];
    DWORD needed = 0;
    if (!EnumProcessModules(process, modules, sizeof modules, &needed)) throw Failure("EnumProcessModules failed");
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
        wchar_t base[MAX_PATH] = {};
        GetModuleBaseNameW(process, modules[i], base, MAX_PATH);
        if (lstrcmpiW(base, name) == 0) return reinterpret_cast<UINT_PTR>(modules[i]);
    }
    throw Failure("module " + Utf8(name) + " not found in the other process");
}

// How long a thread run in the other process may take (harness.py's REMOTE_STEP).
constexpr DWORD kRemoteStepMs = 20000;

// Runs `function(argument)` on a new thread of the other process; returns its exit code.
DWORD RunRemote(HANDLE process, UINT_PTR function, void* argument) {
    const UniqueKernelHandle thread(CreateRemoteThread(
        process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(function), argument, 0, nullptr));
    if (!thread) throw Failure("CreateRemoteThread failed (error " + std::to_string(GetLastError()) + ")");
    if (WaitForSingleObject(thread.get(), kRemoteStepMs) != WAIT_OBJECT_0) throw Failure("the remote thread did not finish");
    DWORD code = 0;
    GetExitCodeThread(thread.get(), &code);
    return code;
}

// fontspy.dll loaded into another process (see fontspy.h); one reference of its, given back at
// the end.
class Spy {
public:
    explicit Spy(DWORD pid)
        : process_(OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                   PROCESS_VM_READ | PROCESS_VM_WRITE,
                               FALSE, pid)),
          path_(OwnDirectory() + L"fontspy.dll"),
          local_(path_) {
        if (!process_) throw Failure("OpenProcess failed");
        const size_t pathBytes = (path_.size() + 1) * sizeof(wchar_t);
        RemoteMemory path(process_.get(), pathBytes);
        path.Write(path_.c_str(), pathBytes);
        // The thread's exit code holds only 32 bits of the module's address (zero is a valid
        // remainder for a 64-bit one): whether and where it loaded is looked up instead.
        RunRemote(process_.get(), Kernel("LoadLibraryW"), path.get());
        remote_ = RemoteBase(process_.get(), L"fontspy.dll");
    }
    ~Spy() {
        try {
            RunRemote(process_.get(), Kernel("FreeLibrary"), reinterpret_cast<void*>(remote_));
        } catch (const Failure&) {
            // the program keeps a reference more; it ends with the test anyway
        }
    }
    Spy(const Spy&) = delete;
    Spy& operator=(const Spy&) = delete;

    HANDLE process() const { return process_.get(); }

    // Where an export of fontspy.dll is in the other process.
    UINT_PTR Export(const char* name) const {
        const auto local = reinterpret_cast<UINT_PTR>(reinterpret_cast<void*>(GetProcAddress(local_.get(), name)));
        if (!local) throw Failure(std::string("fontspy.dll has no ") + name);
        return local - reinterpret_cast<UINT_PTR>(local_.get()) + remote_;
    }

private:
    // Where a kernel32 function is in the other process (bases may differ).
    UINT_PTR Kernel(const char* name) const {
        const auto kernel = reinterpret_cast<UINT_PTR>(GetModuleHandleW(L"kernel32.dll"));
        return reinterpret_cast<UINT_PTR>(reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(kernel), name))) -
               kernel + RemoteBase(process_.get(), L"kernel32.dll");
    }

    UniqueKernelHandle process_;
    std::wstring path_;
    Library local_;
    UINT_PTR remote_ = 0;
};

// The font of each window, read inside the process that owns them (see fontspy.h).
std::vector<fontspy::Answer> RemoteFonts(DWORD pid, const std::vector<HWND>& windows) {
    if (windows.size() > fontspy::kMaxWindows) throw Failure("too many windows");
    Spy spy(pid);
    fontspy::Block block{};
    block.count = static_cast<std::uint32_t>(windows.size());
    for (size_t i = 0; i < windows.size(); ++i)
        block.windows[i] = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(windows[i]));
    RemoteMemory remoteBlock(spy.process(), sizeof block);
    remoteBlock.Write(&block, sizeof block);
    RunRemote(spy.process(), spy.Export(fontspy::kReadFontsName), remoteBlock.get());
    remoteBlock.Read(&block, sizeof block);
    return {block.answers, block.answers + windows.size()};
}

// Typing into a window, as the window takes it (see fontspy.h): recording starts once per program.
void RecordTyping(DWORD pid, HWND window) {
    Spy spy(pid);
    if (!RunRemote(spy.process(), spy.Export(fontspy::kRecordTypingName), window))
        throw Failure("the program could not record typing into that window");
}

// Read from outside only: no thread of ours runs in the program for it.
fontspy::TypingRecord ReadTyping(DWORD pid) {
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) throw Failure("OpenProcess failed");
    Library local(OwnDirectory() + L"fontspy.dll");
    const auto localRecord =
        reinterpret_cast<UINT_PTR>(reinterpret_cast<void*>(GetProcAddress(local.get(), fontspy::kTypingRecordName)));
    if (!localRecord) throw Failure("fontspy.dll has no TypingRecord");
    const UINT_PTR remoteRecord =
        localRecord - reinterpret_cast<UINT_PTR>(local.get()) + RemoteBase(process.get(), L"fontspy.dll");
    fontspy::TypingRecord record{};
    SIZE_T done = 0;
    if (!ReadProcessMemory(process.get(), reinterpret_cast<void*>(remoteRecord), &record, sizeof record, &done) ||
        done != sizeof record)
        throw Failure("ReadProcessMemory failed");
    record.typed[fontspy::kTypingText - 1] = L'\0';
    record.textAfter[fontspy::kTypingText - 1] = L'\0';
    return record;
}

// ---- window facts -------------------------------------------------------------------------------

constexpr UINT kMessageTimeoutMs = 5000;

// Sends a message to a window of another process without hanging on it. (Wine's
// SendMessageTimeout returns the result itself, so a zero is an error only with a last error.)
LRESULT Send(HWND h, UINT msg, WPARAM w, LPARAM l, const char* what) {
    DWORD_PTR result = 0;
    SetLastError(0);
    if (!SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result) && GetLastError() != 0)
        throw Failure(std::string(what) + " failed or timed out (error " + std::to_string(GetLastError()) + ")");
    return static_cast<LRESULT>(result);
}

std::wstring ClassOf(HWND h) {
    wchar_t buf[256] = {};
    GetClassNameW(h, buf, 256);
    return buf;
}

// The text through WM_GETTEXT, as another program (or a screen reader) gets it, each time in one
// message, so that a text that changes meanwhile comes whole, as it was before or after the change.
// (Its length first and then that many characters would cut a count that grew a digit in between.)
// A text that fills the buffer may have been cut: it is read again into a larger one.
std::wstring TextOf(HWND h) {
    constexpr size_t kLargest = size_t{1} << 24;
    for (size_t size = 256;; size *= 4) {
        std::wstring buf(size, L'\0');
        const LRESULT got = Send(h, WM_GETTEXT, size, reinterpret_cast<LPARAM>(buf.data()), "WM_GETTEXT");
        const size_t length = static_cast<size_t>(got) < size - 1 ? static_cast<size_t>(got) : size - 1;
        if (length < size - 1 || size >= kLargest) {
            buf.resize(length);
            return buf;
        }
    }
}

DWORD ProcessOf(HWND h, DWORD* thread = nullptr) {
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(h, &pid);
    if (thread) *thread = tid;
    return pid;
}

Obj& AddLogFont(Obj& o, const LOGFONTW& lf) {
    return o.Str("face", std::wstring(lf.lfFaceName))
        .Int("height", lf.lfHeight)
        .Int("width", lf.lfWidth)
        .Int("weight", lf.lfWeight)
        .Bool("italic", lf.lfItalic)
        .Bool("underline", lf.lfUnderline)
        .Bool("strikeout", lf.lfStrikeOut)
        .Int("charset", lf.lfCharSet)
        .Int("pitch", lf.lfPitchAndFamily & 0x03)
        .Int("family", lf.lfPitchAndFamily & 0xF0)
        .Int("quality", lf.lfQuality);
}

std::string LogFontJson(const LOGFONTW& lf) {
    Obj o;
    return AddLogFont(o, lf).Json();
}

std::string FontJson(const fontspy::Answer& a) {
    switch (a.status) {
    case fontspy::kFont:
    case fontspy::kSystemFont: break;
    case fontspy::kNoWindow: return Obj().Str("error", "no such window").Json();
    case fontspy::kTimeout: return Obj().Str("error", "WM_GETFONT timed out").Json();
    case fontspy::kNoObject: return Obj().Str("error", "GetObjectW failed on the font").Json();
    default: return Obj().Str("error", "not answered").Json();
    }
    Obj o;
    o.Bool("system_font", a.status == fontspy::kSystemFont).Bool("gui_font", a.isGuiFont);
    return AddLogFont(o, a.requested)
        .Str("used_face", std::wstring(a.used))
        .Int("used_height", a.usedHeight)
        .Int("used_ascent", a.usedAscent)
        .Int("used_weight", a.usedWeight)
        .Int("used_charset", a.usedCharset)
        .Str("used_family", std::wstring(a.usedFamily))
        .Int("text_width", a.textWidth)
        .Int("text_height", a.textHeight)
        .Json();
}

std::string Describe(HWND h, bool withChildren);

std::string ChildrenJson(HWND parent) {
    std::vector<std::string> items;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) items.push_back(Describe(c, false));
    return Array(items);
}

std::string Describe(HWND h, bool withChildren) {
    if (!IsWindow(h)) throw Failure("no such window");
    DWORD tid = 0;
    DWORD pid = ProcessOf(h, &tid);
    LONG style = GetWindowLongW(h, GWL_STYLE);
    LONG exStyle = GetWindowLongW(h, GWL_EXSTYLE);
    RECT outer{}, client{};
    GetWindowRect(h, &outer);
    GetClientRect(h, &client);
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    RECT clientOnScreen{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    Obj o;
    o.Int("hwnd", reinterpret_cast<INT_PTR>(h))
        .Int("pid", pid)
        .Int("tid", tid)
        .Str("class", ClassOf(h))
        .Str("text", TextOf(h))
        .Bool("visible", IsWindowVisible(h))
        .Bool("enabled", IsWindowEnabled(h))
        .Int("style", static_cast<DWORD>(style))
        .Int("exstyle", static_cast<DWORD>(exStyle))
        .Raw("screen", RectJson(outer))
        .Raw("client_screen", RectJson(clientOnScreen));
    if (HWND parent = GetParent(h); parent && (style & WS_CHILD)) {
        RECT inParent = outer;
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&inParent), 2);
        o.Raw("rect", RectJson(inParent)).Int("id", GetDlgCtrlID(h));
    }
    if (withChildren) o.Raw("children", ChildrenJson(h));
    return o.Json();
}

struct WindowQuery {
    std::optional<std::wstring> className, title;
    std::optional<DWORD> pid;
    bool visibleOnly = true;
};

BOOL CALLBACK Collect(HWND h, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
    return TRUE;
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> all;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&all));
    return all;
}

bool Matches(HWND h, const WindowQuery& q) {
    if (q.visibleOnly && !IsWindowVisible(h)) return false;
    if (q.pid && ProcessOf(h) != *q.pid) return false;
    if (q.className && ClassOf(h) != *q.className) return false;
    if (q.title) {
        try {
            if (TextOf(h) != *q.title) return false;
        } catch (const Failure&) {
            return false;
        }
    }
    return true;
}

// Polls until a matching window exists; there is no event to wait for across processes.
HWND WaitForWindow(const WindowQuery& q, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        for (HWND h : TopLevelWindows())
            if (Matches(h, q)) return h;
        if (GetTickCount64() >= deadline) throw Failure("timeout: no such window");
        Sleep(20);
    }
}

// ---- the message box ----------------------------------------------------------------------------

// Which standard icon the box shows: its icon control's pixels on the screen are compared with
// each standard icon drawn the same way. (An icon handle of another process cannot be read.)
std::string IconOf(HWND dialog, std::string* detail) {
    HWND iconControl = nullptr;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (ClassOf(c) == L"Static" && (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) iconControl = c;
    }
    if (!iconControl || !IsWindowVisible(iconControl)) return "none";
    RECT r{};
    GetWindowRect(iconControl, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return "none";

    Canvas shown(w, h);
    {
        const UniqueScreenDc screen = ScreenDc();
        if (!BitBlt(shown.dc(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY)) throw Failure("BitBlt failed");
    }
    const COLORREF background = [&] {
        DWORD p = shown.Pixel(0, 0);
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }();
    const UniqueGdiObject<HBRUSH> fill(CreateSolidBrush(background));

    const std::pair<const char*, LPCWSTR> candidates[] = {
        {"error", IDI_HAND}, {"warning", IDI_EXCLAMATION}, {"information", IDI_ASTERISK},
        {"question", IDI_QUESTION}, {"application", IDI_APPLICATION}};
    std::string best = "unknown";
    long bestDiff = -1;
    Obj scores;
    for (const auto& [name, id] : candidates) {
        HICON icon = LoadIconW(nullptr, id);  // shared: not destroyed
        if (!icon) continue;
        Canvas drawn(w, h);
        RECT all{0, 0, w, h};
        FillRect(drawn.dc(), &all, fill.get());
        DrawIconEx(drawn.dc(), 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
        long diff = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) diff += shown.Pixel(x, y) != drawn.Pixel(x, y);
        scores.Int(name, diff);
        if (bestDiff < 0 || diff < bestDiff) {
            bestDiff = diff;
            best = name;
        }
    }
    if (detail) *detail = scores.Json();
    // Nearly every pixel must agree; anything looser would also accept a half-drawn box.
    return bestDiff >= 0 && bestDiff * 50 <= static_cast<long>(w) * h ? best : "unknown";
}

std::string DialogJson(HWND dialog) {
    std::vector<std::string> buttons;
    std::string message;
    bool haveMessage = false;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(c);
        if (ClassOf(c) == L"Button" && IsWindowVisible(c)) {
            RECT r{};
            GetWindowRect(c, &r);
            buttons.push_back(Obj()
                                  .Int("id", id)
                                  .Int("hwnd", reinterpret_cast<INT_PTR>(c))
                                  .Str("text", TextOf(c))
                                  .Raw("screen", RectJson(r))
                                  .Json());
        } else if (id == 0xFFFF && ClassOf(c) == L"Static") {
            message = Utf8(TextOf(c));
            haveMessage = true;
        }
    }
    std::string scores;
    std::string icon = IconOf(dialog, &scores);
    RECT r{};
    GetWindowRect(dialog, &r);
    Obj o;
    o.Int("hwnd", reinterpret_cast<INT_PTR>(dialog))
        .Int("pid", ProcessOf(dialog))
        .Str("class", ClassOf(dialog))
        .Str("caption", TextOf(dialog))
        .Raw("screen", RectJson(r))
        .Raw("message", haveMessage ? Quote(message) : "null")
        .Raw("buttons", Array(buttons))
        .Str("icon", icon);
    if (!scores.empty()) o.Raw("icon_scores", scores);
    return o.Json();
}

// ---- commands -----------------------------------------------------------------------------------

using Args = std::map<std::string, std::string>;

const std::string* Find(const Args& a, const char* key) {
    auto it = a.find(key);
    return it == a.end() ? nullptr : &it->second;
}

unsigned long long Number(const Args& a, const char* key, std::optional<unsigned long long> fallback = {}) {
    const std::string* v = Find(a, key);
    if (!v) {
        if (fallback) return *fallback;
        throw Failure(std::string("missing argument ") + key);
    }
    char* end = nullptr;
    unsigned long long n = std::strtoull(v->c_str(), &end, 0);
    if (v->empty() || *end) throw Failure(std::string("not a number: ") + key + "=" + *v);
    return n;
}

HWND WindowArg(const Args& a) {
    HWND h = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(a, "hwnd")));
    if (!IsWindow(h)) throw Failure("no such window");
    return h;
}

DWORD Timeout(const Args& a) { return static_cast<DWORD>(Number(a, "timeout", 10000)); }

WindowQuery QueryFrom(const Args& a) {
    WindowQuery q;
    if (auto v = Find(a, "class")) q.className = Wide(*v);
    if (auto v = Find(a, "title")) q.title = Wide(*v);
    if (Find(a, "pid")) q.pid = static_cast<DWORD>(Number(a, "pid"));
    return q;
}

// The centre of the caption's close button, found by asking the window itself what is where.
std::string CloseBox(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    const int frame = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    const int y = r.top + frame + GetSystemMetrics(SM_CYCAPTION) / 2;
    int first = -1, last = -1;
    for (int x = r.right - 1; x >= r.left; --x) {
        const LRESULT hit = Send(h, WM_NCHITTEST, 0, MAKELPARAM(x, y), "WM_NCHITTEST");
        if (hit == HTCLOSE) {
            if (last < 0) last = x;
            first = x;
        } else if (last >= 0) {
            break;
        }
    }
    if (last < 0) throw Failure("no close button on the caption");
    return Obj().Int("x", (first + last) / 2).Int("y", y).Json();
}

// ---- a program at work -------------------------------------------------------------------------

long long NowMicroseconds() {
    LARGE_INTEGER frequency{}, counter{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency.QuadPart * 1000000 + counter.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

// Sends a message allowed `timeoutMs`; false if it timed out, Failure for any other error.
bool SendWithin(HWND h, UINT msg, WPARAM w, LPARAM l, UINT timeoutMs, DWORD_PTR* result, const char* what) {
    SetLastError(0);
    if (SendMessageTimeoutW(h, msg, w, l, SMTO_NORMAL, timeoutMs, result) || GetLastError() == 0) return true;
    if (GetLastError() == ERROR_TIMEOUT) return false;
    throw Failure(std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")");
}

// The text in one WM_GETTEXT while it is short (a count is), the long way otherwise.
std::wstring QuickText(HWND h) {
    wchar_t buf[128];
    DWORD_PTR got = 0;
    if (!SendWithin(h, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(buf), kMessageTimeoutMs, &got, "WM_GETTEXT"))
        throw Failure("WM_GETTEXT timed out");
    if (got >= 127) return TextOf(h);
    return std::wstring(buf, got);
}

// A whole decimal number without sign or leading zeros (as a count is shown), else nothing.
std::optional<long long> Count(const std::wstring& text) {
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == L'0')) return std::nullopt;
    long long n = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        n = n * 10 + (c - L'0');
    }
    return n;
}

std::string Watch(const Args& a) {
    const HWND h = WindowArg(a);
    std::optional<std::wstring> until, contains;
    std::optional<long long> above, below;
    if (auto v = Find(a, "until")) until = Wide(*v);
    if (auto v = Find(a, "contains")) contains = Wide(*v);
    if (Find(a, "above")) above = static_cast<long long>(Number(a, "above"));
    if (Find(a, "below")) below = static_cast<long long>(Number(a, "below"));
    HWND button = nullptr;
    if (Find(a, "button")) button = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(a, "button")));
    const long long timeoutUs = static_cast<long long>(Timeout(a)) * 1000;
    const DWORD interval = static_cast<DWORD>(Number(a, "interval", 1));

    std::vector<std::string> texts;
    std::wstring last;
    long long samples = 0, worstUs = 0, disabled = 0;
    bool reached = false;
    const long long start = NowMicroseconds();
    for (;;) {
        const long long before = NowMicroseconds();
        const std::wstring text = QuickText(h);
        const long long now = NowMicroseconds();
        if (now - before > worstUs) worstUs = now - before;
        if (button && !IsWindowEnabled(button)) ++disabled;
        if (samples++ == 0 || text != last) {
            texts.push_back(Quote(Utf8(text)));
            last = text;
        }
        if (until && text == *until) reached = true;
        if (contains && text.find(*contains) != std::wstring::npos) reached = true;
        if (above || below) {
            const std::optional<long long> n = Count(text);
            if (n && ((above && *n > *above) || (below && *n < *below))) reached = true;
        }
        if (reached || now - start >= timeoutUs) break;
        if (interval) Sleep(interval);
    }
    Obj o;
    o.Bool("reached", reached)
        .Int("samples", samples)
        .Int("ms", (NowMicroseconds() - start) / 1000)
        .Int("worst_us", worstUs);
    if (button) o.Int("button_disabled", disabled);
    return o.Raw("texts", Array(texts)).Json();
}

std::string Responsive(const Args& a) {
    const HWND h = WindowArg(a);
    const long long durationUs = static_cast<long long>(Number(a, "duration")) * 1000;
    const UINT timeoutMs = static_cast<UINT>(Number(a, "timeout", 2000));
    const DWORD interval = static_cast<DWORD>(Number(a, "interval", 5));
    long long messages = 0, timeouts = 0, worstUs = 0, totalUs = 0;
    const long long start = NowMicroseconds();
    while (NowMicroseconds() - start < durationUs) {
        wchar_t buf[128];
        const std::pair<UINT, LPARAM> probes[] = {{WM_NULL, 0}, {WM_GETTEXT, reinterpret_cast<LPARAM>(buf)}};
        for (const auto& [msg, lparam] : probes) {
            DWORD_PTR result = 0;
            const long long before = NowMicroseconds();
            const bool answered = SendWithin(h, msg, msg == WM_GETTEXT ? 128 : 0, lparam, timeoutMs, &result,
                                             msg == WM_NULL ? "WM_NULL" : "WM_GETTEXT");
            const long long took = NowMicroseconds() - before;
            ++messages;
            totalUs += took;
            if (took > worstUs) worstUs = took;
            if (!answered) ++timeouts;
        }
        if (interval) Sleep(interval);
    }
    return Obj()
        .Int("messages", messages)
        .Int("timeouts", timeouts)
        .Int("worst_us", worstUs)
        .Int("mean_us", messages ? totalUs / messages : 0)
        .Int("ms", (NowMicroseconds() - start) / 1000)
        .Json();
}

// Answers to the current click command's sent BM_CLICKs, counted as they come back (an earlier
// command's late answers carry another number and are not counted).
ULONG_PTR g_clickCommand = 0;
long long g_clicksHandled = 0;

void CALLBACK ClickHandled(HWND, UINT, ULONG_PTR command, LRESULT) {
    if (command == g_clickCommand) ++g_clicksHandled;
}

std::string ClickButton(const Args& a) {
    const HWND button = WindowArg(a);
    const long long count = static_cast<long long>(Number(a, "count", 1));
    const bool together = Number(a, "together", 0) != 0;
    const DWORD timeout = Timeout(a);
    WindowQuery box;
    box.className = L"#32770";
    box.pid = ProcessOf(button);
    const ULONG_PTR command = ++g_clickCommand;
    g_clicksHandled = 0;
    long long sent = 0, seen = 0;
    HWND dialog = nullptr;
    ULONGLONG deadline = GetTickCount64() + timeout;
    while (g_clicksHandled < count) {
        // One click in flight at a time, or all of them at once.
        while (sent < count && (together || sent == g_clicksHandled)) {
            if (!SendMessageCallbackW(button, BM_CLICK, 0, 0, ClickHandled, command))
                throw Failure("SendMessageCallback failed (error " + std::to_string(GetLastError()) + ")");
            ++sent;
        }
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // runs the callbacks
        if (g_clicksHandled >= count) break;
        for (HWND h : TopLevelWindows())
            if (Matches(h, box)) dialog = h;
        if (dialog) break;
        if (g_clicksHandled != seen) {
            seen = g_clicksHandled;
            deadline = GetTickCount64() + timeout;
        } else if (GetTickCount64() >= deadline) {
            throw Failure("timeout: click " + std::to_string(g_clicksHandled + 1) + " was not handled");
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    }
    Obj o;
    o.Int("clicks", g_clicksHandled).Int("pending", sent - g_clicksHandled);
    return o.Raw("dialog", dialog ? std::to_string(reinterpret_cast<INT_PTR>(dialog)) : "null").Json();
}

DWORD WINAPI Idle(void*) { return 0; }

// How many threads with a stack reservation of `stack` bytes this process can have at once, up to
// `max`: they are created suspended until CreateThread fails, then all let go. A program of the
// same bitness under the same Wine gets about as many.
std::string ThreadLimit(const Args& a) {
    const SIZE_T stack = static_cast<SIZE_T>(Number(a, "stack", 4194304));
    const unsigned long long max = Number(a, "max", 1000);
    std::vector<UniqueKernelHandle> threads;
    DWORD error = 0;
    while (threads.size() < max) {
        HANDLE h = CreateThread(nullptr, stack, Idle, nullptr, CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!h) {
            error = GetLastError();
            break;
        }
        threads.emplace_back(h);
    }
    for (const auto& thread : threads) ResumeThread(thread.get());
    for (const auto& thread : threads) WaitForSingleObject(thread.get(), 10000);
    Obj o;
    o.Int("threads", static_cast<long long>(threads.size()));
    return o.Raw("error", error ? std::to_string(error) : "null").Json();
}

// The handles a process has open (handle_table.h).
long long HandleCount(DWORD pid) {
    const long long count = handle_table::Count(pid);
    if (count < 0) throw Failure("the system's handle table cannot be read");
    return count;
}

std::string Stats(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) throw Failure("CreateToolhelp32Snapshot failed");
    const tk::win32::UniqueSnapshot snapshotHandle(snapshot);
    long long threads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == pid) ++threads;

    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) throw Failure("OpenProcess failed");
    const long long handles = HandleCount(pid);
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory))
        throw Failure("GetProcessMemoryInfo failed");
    // The process's own (private) address space: committed, and reserved only (thread stacks).
    unsigned long long committed = 0, reserved = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (UINT_PTR address = 0; VirtualQueryEx(process.get(), reinterpret_cast<void*>(address), &region, sizeof region);) {
        if (region.Type == MEM_PRIVATE) {
            if (region.State == MEM_COMMIT) committed += region.RegionSize;
            if (region.State == MEM_RESERVE) reserved += region.RegionSize;
        }
        const UINT_PTR next = reinterpret_cast<UINT_PTR>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return Obj()
        .Int("threads", threads)
        .Int("handles", handles)
        .Int("private_bytes", static_cast<long long>(memory.PrivateUsage))
        .Int("pagefile_bytes", static_cast<long long>(memory.PagefileUsage))
        .Int("working_set_bytes", static_cast<long long>(memory.WorkingSetSize))
        .Int("committed_bytes", static_cast<long long>(committed))
        .Int("reserved_bytes", static_cast<long long>(reserved))
        .Json();
}

std::string Run(const std::string& command, const Args& a) {
    Obj o;
    o.Bool("ok", true);
    if (command == "ping") {
        o.Int("pid", GetCurrentProcessId());
    } else if (command == "windows") {
        WindowQuery q;
        q.visibleOnly = false;
        if (Find(a, "pid")) q.pid = static_cast<DWORD>(Number(a, "pid"));
        std::vector<std::string> items;
        for (HWND h : TopLevelWindows()) {
            if (!Matches(h, q)) continue;
            std::wstring title;
            try {
                title = TextOf(h);
            } catch (const Failure&) {
            }
            items.push_back(Obj()
                                .Int("hwnd", reinterpret_cast<INT_PTR>(h))
                                .Int("pid", ProcessOf(h))
                                .Str("class", ClassOf(h))
                                .Str("text", title)
                                .Bool("visible", IsWindowVisible(h))
                                .Json());
        }
        o.Raw("windows", Array(items));
    } else if (command == "wait-window") {
        o.Raw("window", Describe(WaitForWindow(QueryFrom(a), Timeout(a)), true));
    } else if (command == "describe") {
        o.Raw("window", Describe(WindowArg(a), true));
    } else if (command == "fonts") {
        HWND h = WindowArg(a);
        std::vector<HWND> windows{h};
        for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) windows.push_back(c);
        std::vector<fontspy::Answer> answers = RemoteFonts(ProcessOf(h), windows);
        std::vector<std::string> children;
        for (size_t i = 1; i < windows.size(); ++i)
            children.push_back(Obj()
                                   .Int("hwnd", reinterpret_cast<INT_PTR>(windows[i]))
                                   .Str("class", ClassOf(windows[i]))
                                   .Raw("font", FontJson(answers[i]))
                                   .Json());
        // The platform's default fonts for comparison: the stock GUI font and the message font.
        LOGFONTW gui{};
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        o.Raw("font", FontJson(answers[0]))
            .Raw("children", Array(children))
            .Raw("default_gui_font", LogFontJson(gui))
            .Raw("message_font", LogFontJson(metrics.lfMessageFont));
    } else if (command == "focus") {
        DWORD tid = 0;
        ProcessOf(WindowArg(a), &tid);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(tid, &info)) throw Failure("GetGUIThreadInfo failed");
        o.Int("focus", reinterpret_cast<INT_PTR>(info.hwndFocus))
            .Str("focus_class", info.hwndFocus ? ClassOf(info.hwndFocus) : std::wstring())
            .Int("active", reinterpret_cast<INT_PTR>(info.hwndActive))
            .Int("foreground", reinterpret_cast<INT_PTR>(GetForegroundWindow()))
            .Int("in_move_size", (info.flags & GUI_INMOVESIZE) != 0 ? 1 : 0);
    } else if (command == "text") {
        o.Str("text", TextOf(WindowArg(a)));
    } else if (command == "post" || command == "send") {
        HWND h = WindowArg(a);
        const std::string* what = Find(a, "msg");
        if (!what) throw Failure("missing argument msg");
        UINT msg = *what == "click" ? BM_CLICK : *what == "close" ? WM_CLOSE : 0;
        if (!msg) throw Failure("unknown msg " + *what);
        if (command == "post") {
            if (!PostMessageW(h, msg, 0, 0)) throw Failure("PostMessage failed");
        } else {
            DWORD_PTR result = 0;
            if (!SendWithin(h, msg, 0, 0, static_cast<UINT>(Timeout(a)), &result, what->c_str()))
                throw Failure("timeout: " + *what + " was not handled");
        }
    } else if (command == "wait-dialog") {
        WindowQuery q;
        q.className = L"#32770";
        if (Find(a, "pid")) q.pid = static_cast<DWORD>(Number(a, "pid"));
        o.Raw("dialog", DialogJson(WaitForWindow(q, Timeout(a))));
    } else if (command == "dialog") {
        o.Raw("dialog", DialogJson(WindowArg(a)));
    } else if (command == "press") {
        HWND button = GetDlgItem(WindowArg(a), static_cast<int>(Number(a, "id")));
        if (!button) throw Failure("the dialog has no such button");
        if (!PostMessageW(button, BM_CLICK, 0, 0)) throw Failure("PostMessage failed");
    } else if (command == "wait-gone") {
        HWND h = reinterpret_cast<HWND>(static_cast<UINT_PTR>(Number(a, "hwnd")));
        const ULONGLONG deadline = GetTickCount64() + Timeout(a);
        while (IsWindow(h)) {
            if (GetTickCount64() >= deadline) throw Failure("timeout: the window is still there");
            Sleep(10);
        }
    } else if (command == "close-box") {
        o.Raw("point", CloseBox(WindowArg(a)));
    } else if (command == "watch") {
        o.Raw("watch", Watch(a));
    } else if (command == "responsive") {
        o.Raw("responsive", Responsive(a));
    } else if (command == "click") {
        o.Raw("click", ClickButton(a));
    } else if (command == "record-typing") {
        HWND h = WindowArg(a);
        RecordTyping(ProcessOf(h), h);
    } else if (command == "typing") {
        const fontspy::TypingRecord record = ReadTyping(ProcessOf(WindowArg(a)));
        const std::uint32_t kept = record.chars < fontspy::kTypingText - 1 ? record.chars : fontspy::kTypingText - 1;
        o.Int("chars", record.chars)
            .Str("typed", std::wstring(record.typed, kept))
            .Str("text_after", std::wstring(record.textAfter));
    } else if (command == "thread-limit") {
        o.Raw("limit", ThreadLimit(a));
    } else if (command == "stats") {
        o.Raw("stats", Stats(static_cast<DWORD>(Number(a, "pid"))));
    } else {
        throw Failure("unknown command " + command);
    }
    return o.Json();
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Runs one command given as words; returns false if it failed. The answer goes to stdout.
bool Execute(const std::vector<std::string>& words) {
    std::string answer;
    bool ok = false;
    try {
        if (words.empty()) throw Failure("empty command");
        Args args;
        for (size_t i = 1; i < words.size(); ++i) {
            size_t eq = words[i].find('=');
            if (eq == std::string::npos) throw Failure("argument without '=': " + words[i]);
            args[words[i].substr(0, eq)] = Unescape(words[i].substr(eq + 1));
        }
        answer = Run(words[0], args);
        ok = true;
    } catch (const std::exception& e) {
        answer = Obj().Bool("ok", false).Str("error", std::string(e.what())).Json();
    }
    answer += "\n";
    // Raw bytes: the answer is UTF-8 whatever the console code page is.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    WriteFile(out, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
    return ok;
}

std::vector<std::string> CommandLineWords() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.push_back(Utf8(argv[i]));
    LocalFree(argv);
    return words;
}

int Serve() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buf[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) return 0;
        pending.append(buf, got);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            Execute(Split(line));
        }
    }
}

}  // namespace

int main() {
    std::vector<std::string> words = CommandLineWords();
    if (words.size() == 1 && words[0] == "serve") return Serve();
    return Execute(words) ? 0 : 1;
}
