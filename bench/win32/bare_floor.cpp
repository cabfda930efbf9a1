// bare_floor.exe: the least the machine needs to write 1..65535 into a window like the program's.
//
// A program of plain Win32 calls, no toolkit: a top-level window laid out like the program's main
// window (same styles, client size and place), an edit for the result, a label and a button, in
// the program's fonts (the message font; the label's stored bold Arial Narrow), the keyboard focus
// on the button as a click on it leaves it. Its main
// thread alone writes the values with SetWindowTextW, timed. Being a process of its own, it
// carries none of the program's machinery (no event loop of the toolkit's, no hidden window, no
// subclassing): scripts/bench.sh runs it beside handover_bench.exe, one process per run, and
// divides by it.
//
// The result box is a plain system "Edit". With --owndc it is instead a superclass of "Edit"
// whose windows keep a device context of their own (CS_OWNDC), to show what that device context
// is worth; the system class itself is left alone.
//
// With --show the box is also shown every 25 ms while the values are written (painted, and the
// queue looked at), as the program's event loop shows it after each burst: the same work as the
// program's, where the plain floor leaves the box unpainted until its count has ended.
//
// With --idle it writes nothing: it shows the window and serves its messages until it is closed,
// the start-up floor for startup_bench.exe.
//
// With --wake N it also keeps N threads (with the program's 4 MiB stacks) asleep, each on a word
// of its own, and after every write wakes the next of them in turn, which goes back to sleep at
// once: what releasing a worker after each step costs the machine at least, without the waiting
// for it that a hand-over adds. Under Wine in this virtual machine that alone slows the writes
// (bench/RESULTS.md). With --on-stack as well, each thread's word lives on its own stack, at the
// same depth in every thread, where a worker's hand-over keeps its signal; without it the words
// come from the heap, a few bytes apart. With --wake-all the wake is WakeByAddressAll, as for a
// signal that any number may wait on, instead of WakeByAddressSingle. With --walk it writes
// nothing and only times what a wake costs the waker where nobody waits on the word: 65535
// WakeByAddressAll on a word on the same 16-byte granule of a page as the sleepers' first word,
// and on a word of another granule, printed as "@walk" on stdout.
//
// With --handover sleep|watch the values come from a worker thread (the program's 4 MiB stack)
// through the least a blocking hand-over needs: the worker publishes each value in a word and
// waits, asleep, until the main thread has written it; the main thread waits for the word, writes
// the value and releases the worker. Only WaitOnAddress and WakeByAddressSingle between them, and
// each side wakes the other only when it said it sleeps: no lock, no queue, no messages, no
// toolkit. With "sleep" the main thread sleeps at once when the next value is not there yet; with
// "watch" it first watches the word (a pause instruction between the looks) for up to 100 us, as
// long as the worker usually takes to come back with its next value. The limit of what a
// hand-over like the program's can cost here, both ways.
// With --show as well, the main thread also shows the box every 25 ms (after releasing the worker,
// as the program's loop shows it at the end of a burst): the same work as the program's, which
// shows its count climbing. Without it the box stays unpainted until the count has ended.
//
// Usage: bare_floor.exe [--runs N] [--owndc] [--show] [--idle] [--wake N [--on-stack] [--wake-all] [--walk]] [--handover sleep|watch [--show]]
// Progress goes to stderr. On stdout, "@mark begin|end CASE RUN WALL CPU" frames each timed run
// (the same lines as handover_bench.exe's, for bench/win32/outside_cpu.py), and one "@info" line
// says which processors the process may use.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "bench/win32/bench_common.h"

namespace {

constexpr int kCount = 65535;       // the values one worker of the program writes
// --show: the box is shown this often (seconds), about as often as the program's loop ends a burst.
constexpr double kShowEvery = 0.025;
constexpr int kWarmUpWrites = 2000; // as handover_bench.exe warms up before its first case

// The program's main window: its stored client size and outer top-left corner, its styles.
constexpr int kFormLeft = 349;
constexpr int kFormTop = 262;
constexpr int kClientWidth = 233;
constexpr int kClientHeight = 138;
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE;

// --- Small helpers ------------------------------------------------------------------------------

using bench::Fail;
using bench::FormatValue;
using bench::Mark;
using bench::Now;
using bench::PrintProcessors;
using bench::ProcessCpuSeconds;

// Handles whatever is pending for `milliseconds`, so that the showing of the window and the
// paints after the warm-up or a run do not spill into the next timed run.
void Settle(DWORD milliseconds)
{
    const double end = Now() + milliseconds / 1000.0;
    while (Now() < end) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// --- The window ---------------------------------------------------------------------------------

struct Window {
    HWND form = nullptr;
    HWND edit = nullptr;
    HWND label = nullptr;
    HWND button = nullptr;
};

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

const wchar_t* RegisterFormClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;  // the program's form class has it too
    wc.lpfnWndProc = &FormProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"BareFloorForm";
    if (!::RegisterClassExW(&wc)) Fail("RegisterClassEx (form)");
    return wc.lpszClassName;
}

// A superclass of the system's edit whose windows each keep a device context of their own. The
// documented way to change a system class's behaviour for one's own windows only: the same window
// procedure and extra bytes under a class name of this process, with CS_OWNDC added.
const wchar_t* RegisterOwnDcEditClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!::GetClassInfoExW(nullptr, L"Edit", &wc)) Fail("GetClassInfoEx (Edit)");
    wc.style |= CS_OWNDC;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"BareFloorOwnDcEdit";
    if (!::RegisterClassExW(&wc)) Fail("RegisterClassEx (own-DC edit)");
    return wc.lpszClassName;
}

HWND CreateChild(HWND parent, DWORD exStyle, const wchar_t* windowClass, const wchar_t* text, DWORD style, int left,
                 int top, int width, int height, UINT_PTR id, HFONT font)
{
    const HWND child = ::CreateWindowExW(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, left, top, width,
                                         height, parent, reinterpret_cast<HMENU>(id), ::GetModuleHandleW(nullptr),
                                         nullptr);
    if (!child) Fail("CreateWindowEx (child)");
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return child;
}

LOGFONTW MessageLogFont()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        Fail("SystemParametersInfo (SPI_GETNONCLIENTMETRICS)");
    return metrics.lfMessageFont;
}

HFONT MessageFont()
{
    const LOGFONTW logFont = MessageLogFont();
    const HFONT font = ::CreateFontIndirectW(&logFont);
    if (!font) Fail("CreateFontIndirect");
    return font;
}

// The label's font as the program's form stores it: the message font with a height of -16, bold,
// Russian character set, draft quality, variable pitch, "Arial Narrow".
HFONT LabelFont()
{
    LOGFONTW logFont = MessageLogFont();
    logFont.lfHeight = -16;
    logFont.lfWidth = 0;
    logFont.lfWeight = FW_BOLD;
    logFont.lfCharSet = RUSSIAN_CHARSET;
    logFont.lfQuality = DRAFT_QUALITY;
    logFont.lfPitchAndFamily = VARIABLE_PITCH;
    lstrcpynW(logFont.lfFaceName, L"Arial Narrow", LF_FACESIZE);
    const HFONT font = ::CreateFontIndirectW(&logFont);
    if (!font) Fail("CreateFontIndirect (label)");
    return font;
}

// The program's main window as it stands after start-up, shown, the focus on the button.
Window CreateMainWindow(bool ownDc)
{
    RECT frame{0, 0, kClientWidth, kClientHeight};
    ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    Window w;
    w.form = ::CreateWindowExW(kFormExStyle, RegisterFormClass(), L"Потоки", kFormStyle, kFormLeft, kFormTop,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    if (!w.form) Fail("CreateWindowEx (form)");
    const HFONT font = MessageFont();  // kept for the life of the process
    const wchar_t* editClass = ownDc ? RegisterOwnDcEditClass() : L"Edit";
    // Created in the program's tab order: the box, the button; the label takes no focus.
    w.edit = CreateChild(w.form, WS_EX_CLIENTEDGE, editClass, L"", WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, 80, 40,
                         144, 23, 100, font);
    w.label = CreateChild(w.form, 0, L"Static", L"Результат", SS_LEFT, 11, 40, 65, 20, 101, LabelFont());
    w.button = CreateChild(w.form, 0, L"Button", L"Старт потока", WS_TABSTOP | BS_PUSHBUTTON, 64, 88, 104, 25, 102,
                           font);
    ::ShowWindow(w.form, SW_SHOWNORMAL);
    ::UpdateWindow(w.form);
    ::SetFocus(w.button);
    return w;
}

// --- Threads woken in turn (--wake) -------------------------------------------------------------

struct Sleeper {
    volatile LONG word = 0;  // 1: woken and not yet back asleep
};

std::vector<Sleeper*> sleepers;  // never freed: their threads run until the process ends
bool wakeAll = false;            // --wake-all

// How a sleeper starts: the word it is given (on the heap), or none (then its word is on its own
// stack); it says which word it sleeps on in `used`.
struct SleeperStart {
    Sleeper* given = nullptr;
    Sleeper* volatile used = nullptr;
};

DWORD WINAPI SleeperMain(void* parameter)
{
    auto& start = *static_cast<SleeperStart*>(parameter);
    Sleeper onStack;
    Sleeper* const sleeper = start.given ? start.given : &onStack;
    ::InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&start.used), sleeper);  // `start` is gone now
    const LONG asleep = 0;
    for (;;) {
        while (sleeper->word == 0)
            ::WaitOnAddress(&sleeper->word, const_cast<LONG*>(&asleep), sizeof asleep, INFINITE);
        ::InterlockedExchange(&sleeper->word, 0);
    }
}

void StartSleepers(int count, bool onStack)
{
    std::vector<SleeperStart> starts(static_cast<std::size_t>(count));
    for (SleeperStart& start : starts) {
        if (!onStack) start.given = new Sleeper;
        const HANDLE thread = ::CreateThread(nullptr, 4194304, &SleeperMain, &start,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread) Fail("CreateThread (--wake)");
        ::CloseHandle(thread);
    }
    for (SleeperStart& start : starts) {
        while (!start.used) ::Sleep(1);
        sleepers.push_back(static_cast<Sleeper*>(start.used));
    }
    // Where the words lie, for the table: how many different 16-byte granules of a 4 KiB page they
    // fall on. Wine 8 keeps its address waiters in 256 lists chosen by exactly that (bits 4-11 of
    // the address) and walks the whole list at every wake: words at one depth of every stack share
    // one list.
    bool granules[256] = {};
    int distinct = 0;
    for (const Sleeper* sleeper : sleepers) {
        bool& seen = granules[(reinterpret_cast<std::uintptr_t>(&sleeper->word) >> 4) & 0xFF];
        if (!seen) ++distinct;
        seen = true;
    }
    std::printf("@info sleepers=%d sleeper_granules=%d\n", count, distinct);
    std::fflush(stdout);
}

void WakeNext(int i)
{
    if (sleepers.empty()) return;
    Sleeper& sleeper = *sleepers[static_cast<std::size_t>(i) % sleepers.size()];
    ::InterlockedExchange(&sleeper.word, 1);
    if (wakeAll)
        ::WakeByAddressAll(const_cast<LONG*>(&sleeper.word));
    else
        ::WakeByAddressSingle(const_cast<LONG*>(&sleeper.word));
}

// Shows the box as the program's event loop shows it after each burst: the form is painted now and
// the queue looked at (where Wine puts what was painted on the screen); what is waiting there is
// handled.
void ShowNow(const Window& w)
{
    ::RedrawWindow(w.form, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// --- A bare blocking hand-over (--handover) ------------------------------------------------------

// One direction of the hand-over: a word that only grows, and whether its reader sleeps on it.
// The writer stores, then looks at `sleeping`; the reader says it sleeps, then looks at the word
// again before it does: with full barriers between (interlocked operations) one of the two sees
// the other, so a wake is never lost and never sent to nobody.
struct Word {
    volatile LONG value = 0;
    volatile LONG sleeping = 0;

    void Publish(LONG v)
    {
        ::InterlockedExchange(&value, v);
        if (::InterlockedCompareExchange(&sleeping, 0, 0) != 0) ::WakeByAddressSingle(const_cast<LONG*>(&value));
    }

    LONG Look() const { return ::InterlockedCompareExchange(const_cast<volatile LONG*>(&value), 0, 0); }

    // Until the word differs from `seen`; watching it first for up to `watchSeconds`.
    LONG AwaitChange(LONG seen, double watchSeconds)
    {
        LONG now = Look();
        if (now != seen) return now;
        if (watchSeconds > 0) {
            const double end = Now() + watchSeconds;
            do {
                for (int i = 0; i < 32; ++i) {
                    now = value;
                    if (now != seen) return now;
                    YieldProcessor();  // the pause instruction
                }
            } while (Now() < end);
        }
        for (;;) {
            ::InterlockedExchange(&sleeping, 1);
            now = Look();
            if (now == seen) ::WaitOnAddress(&value, &seen, sizeof seen, INFINITE);
            ::InterlockedExchange(&sleeping, 0);
            now = Look();
            if (now != seen) return now;
        }
    }
};

constexpr double kMainWatch = 100e-6;  // --handover watch: how long the main thread watches

struct HandOverLine {
    Word offered;  // worker -> main thread: the value to write next
    Word written;  // main thread -> worker: the last value written
};

DWORD WINAPI HandOverWorker(void* parameter)
{
    HandOverLine& line = *static_cast<HandOverLine*>(parameter);
    for (LONG i = 1; i <= kCount; ++i) {
        line.offered.Publish(i);
        line.written.AwaitChange(i - 1, 0);  // asleep until the main thread has written it
    }
    return 0;
}

// The main thread's side: each value as the worker hands it over, written and released; with
// `showEvery` > 0 the box is shown that often.
void WriteHandedOver(const Window& w, bool watch, double showEvery)
{
    HandOverLine line;
    const HANDLE worker = ::CreateThread(nullptr, 4194304, &HandOverWorker, &line, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                         nullptr);
    if (!worker) Fail("CreateThread (--handover)");
    wchar_t text[12];
    double shown = Now();
    for (LONG last = 0; last < kCount;) {
        const LONG value = line.offered.AwaitChange(last, watch ? kMainWatch : 0);
        if (value != last + 1) Fail("a value was handed over out of turn");
        FormatValue(text, static_cast<int>(value));
        ::SetWindowTextW(w.edit, text);
        line.written.Publish(value);
        last = value;
        if (showEvery > 0 && Now() - shown >= showEvery) {
            ShowNow(w);
            shown = Now();
        }
    }
    if (::WaitForSingleObject(worker, INFINITE) != WAIT_OBJECT_0) Fail("WaitForSingleObject (--handover)");
    ::CloseHandle(worker);
}

// --walk: microseconds per WakeByAddressAll on a word nobody waits on, in the sleepers' granule
// and in another one.
void TimeWakeWalk()
{
    if (sleepers.empty()) Fail("--walk needs --wake N");
    const auto granule = (reinterpret_cast<std::uintptr_t>(&sleepers.front()->word) >> 4) & 0xFF;
    // A page of words of our own: one on the sleepers' granule, one half a page away.
    auto* page = static_cast<LONG*>(::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!page) Fail("VirtualAlloc (--walk)");
    LONG* same = page + granule * 4;
    LONG* other = page + ((granule + 128) & 0xFF) * 4;
    double us[2];
    LONG* words[2] = {same, other};
    for (int k = 0; k < 2; ++k) {
        const double start = Now();
        for (int i = 0; i < kCount; ++i) ::WakeByAddressAll(words[k]);
        us[k] = (Now() - start) * 1e6 / kCount;
    }
    std::printf("@walk sleepers=%zu same_granule_us=%.3f other_granule_us=%.3f\n", sleepers.size(), us[0], us[1]);
    std::fflush(stdout);
    ::VirtualFree(page, 0, MEM_RELEASE);
}

// --- The runs -----------------------------------------------------------------------------------

// With `showEvery` > 0 the box is also shown that often while the values are written (ShowNow).
void WriteValues(const Window& w, int count, double showEvery = 0)
{
    wchar_t text[12];
    double shown = Now();
    for (int i = 1; i <= count; ++i) {
        FormatValue(text, i);
        ::SetWindowTextW(w.edit, text);
        WakeNext(i);
        if (showEvery > 0 && Now() - shown >= showEvery) {
            ShowNow(w);
            shown = Now();
        }
    }
}

enum class HandOver { None, Sleep, Watch };

void TimedRun(const char* name, int run, int runs, const Window& w, double showEvery, HandOver handOver)
{
    if (::GetFocus() != w.button) Fail("the keyboard focus is not on the button");
    Mark("begin", name, run);
    const double cpu = ProcessCpuSeconds();
    const double start = Now();
    if (handOver == HandOver::None)
        WriteValues(w, kCount, showEvery);
    else
        WriteHandedOver(w, handOver == HandOver::Watch, showEvery);
    const double wall = Now() - start;
    const double used = ProcessCpuSeconds() - cpu;
    Mark("end", name, run, wall, used);
    std::fprintf(stderr, "run %d/%d %-9s wall %7.2f s  cpu %7.2f s  (%.1f us per value)\n", run, runs, name, wall,
                 used, wall * 1e6 / kCount);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 1;
    bool ownDc = false;
    double showEvery = 0;
    bool idle = false;
    int wake = 0;
    HandOver handOver = HandOver::None;
    bool onStack = false;
    bool walk = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--owndc") == 0) {
            ownDc = true;
        } else if (std::strcmp(argv[i], "--show") == 0) {
            showEvery = kShowEvery;
        } else if (std::strcmp(argv[i], "--idle") == 0) {
            idle = true;
        } else if (std::strcmp(argv[i], "--wake") == 0 && i + 1 < argc) {
            wake = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--on-stack") == 0) {
            onStack = true;
        } else if (std::strcmp(argv[i], "--wake-all") == 0) {
            wakeAll = true;
        } else if (std::strcmp(argv[i], "--walk") == 0) {
            walk = true;
        } else if (std::strcmp(argv[i], "--handover") == 0 && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "sleep") == 0 || std::strcmp(argv[i + 1], "watch") == 0)) {
            handOver = std::strcmp(argv[++i], "watch") == 0 ? HandOver::Watch : HandOver::Sleep;
        } else {
            std::fprintf(stderr, "usage: bare_floor.exe [--runs N] [--owndc] [--show] [--idle] [--wake N] "
                                 "[--handover sleep|watch [--show]]\n");
            return 2;
        }
    }
    char wakeName[32];
    std::snprintf(wakeName, sizeof wakeName, "bareWake%s%s%d", wakeAll ? "All" : "", onStack ? "Stack" : "", wake);
    const bool shown = showEvery > 0;
    const char* name = handOver == HandOver::Sleep   ? (shown ? "bareHandSleepShown" : "bareHandSleep")
                       : handOver == HandOver::Watch ? (shown ? "bareHandWatchShown" : "bareHandWatch")
                       : wake > 0                    ? wakeName
                       : showEvery > 0               ? "bareShown"
                       : ownDc                       ? "bareOwnDC"
                                                     : "bare";

    if (idle) {
        CreateMainWindow(ownDc);
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        return 0;
    }
    PrintProcessors();
    StartSleepers(wake, onStack);
    if (walk) {
        ::Sleep(200);  // every sleeper in its wait
        TimeWakeWalk();
        return 0;
    }
    const Window w = CreateMainWindow(ownDc);
    Settle(500);
    WriteValues(w, kWarmUpWrites);  // caches, the first layouts and paints
    Settle(200);
    for (int run = 1; run <= runs; ++run) {
        TimedRun(name, run, runs, w, showEvery, handOver);
        Settle(150);
    }
    wchar_t text[16] = {};
    ::GetWindowTextW(w.edit, text, 16);
    if (std::wcscmp(text, L"65535") != 0) Fail("the result box does not end as it should");
    ::DestroyWindow(w.form);
    return 0;
}
