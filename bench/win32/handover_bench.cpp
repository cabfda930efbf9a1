// handover_bench.exe: how fast the program's workers get their counts into the result box, next
// to what the machine allows and to two plain Win32 ways of doing the same.
//
// Everything runs in this one process against the real main window (the program's own TForm1,
// from its stored description) and its real result box Edit1, so every case writes into the
// same visible edit control:
//   floor   the main thread alone writes 1..65535 into the box with SetWindowTextW;
//   peer A  a worker sends each value with SendMessageW(WM_SETTEXT) to the box;
//   peer B  a worker posts each value and waits on an event until the main thread has written
//           it and let the box repaint (UpdateWindow);
//   ours    the program's own MyThread (Synchronize of ShowCounter, 65535 times), served by the
//           real TApplication event loop; with 1, 4 and 16 workers at once.
// While 16 workers count, a helper thread measures how long a message to the window takes to be
// answered, and a subclass of the box counts how often it is painted. Each case runs several
// times, interleaved, and the table shows medians.
//
// Cases of many workers, each of which ends the process (so it runs last, and alone under
// scripts/bench.sh), run only when named with --cases:
//   ours16w, ours64, ours256  that many workers at once; once all of them count, a window of --window
//               seconds (default 30) is measured: the values written in it (the box's WM_SETTEXT),
//               its paints, the probe's round trips; from 256 workers on a real key and a real click,
//               sent through X by the driver on the line "@xinput" (outside_cpu.py), and the time
//               each reached the main thread's queue;
//   oursMax     as many workers as the system gives (until a creation fails), the same window and
//               input;
//   memory      256 workers counting: what the process holds before and while they run
//               ("@memory" lines, against thread_floor.exe's bare threads);
//   memoryEnded 1000 workers of the program's kind counting to 100, 50 at a time, every one kept
//               with its handle as the program keeps them: what they hold after 100, 500, 1000.
//
// Four more cases, to see where the time goes, run only when named with --cases:
//   floorPaint  the main thread alone, with a repaint (UpdateWindow) after every write;
//   oursEmpty   one worker handing an empty step over 65535 times through the event loop;
//   oursBusy    the same with a step that keeps the main thread busy for 200 us, about as long
//               as a write, without touching a window: what a hand-over costs around a step
//               that long (long enough for the worker to sleep through most of it);
//   pingpong    two threads flipping two words with the toolkit's waiting primitive.
//
// Where the keyboard focus is matters: while the box has it, every write also moves the box's
// caret, which under Wine costs about as much again as the write itself. A user starts a worker
// by clicking "Старт потока", and the click leaves the focus on the button; so every case runs
// with the focus there, unless --focus box asks for the box.
//
// Usage: handover_bench.exe [--runs N] [--runs16 N] [--cases floor,peerA,peerB,ours1,ours4,ours16]
//                           [--focus button|box] [--window S]
//   --cases     the cases to run, comma-separated (they always run in the order of the table;
//               default: these six)
//   --focus     the control that has the keyboard focus during every case (default: button)
//   --runs N    runs of each case (default 5); --runs16 N: of the 16-worker case, which takes
//               about 16 times as long as the others (default: the smaller of 3 and --runs).
//   --window S  the counting window of ours64, ours256 and oursMax (default 30 seconds)
// Progress goes to stderr, the table (Markdown) to stdout. Lines "@mark begin|end CASE RUN WALL CPU"
// on stdout frame each timed run for a driver that measures the rest of the system meanwhile
// (bench/win32/outside_cpu.py, run by scripts/bench.sh); the end line adds what the run counted
// ("paints=N wakeups=N"), an "@stat CASE RUN key=value..." line the probe's round trips of a
// 16-worker run, and one "@info" line at the start the processors the process may use; a
// one-worker run adds "@series" (its count over time), the memory cases "@memory" lines and the
// 256-worker case and oursMax "@xinput" requests for real input.
// scripts/bench.sh runs one case per process and makes the tables from these lines alone.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/win32/bench_common.h"
#include "mainwindow/Unit1.h"
#include "toolkit/forms.h"
#include "toolkit/handover.h"
#include "toolkit/sync.h"
#include "toolkit/sysutils.h"
#include "toolkit/thread.h"
#include "toolkit/win32/unique_handle.h"
#include "worker/MyThread.h"

namespace {

constexpr int kCount = 65535;  // what every case writes: 1..65535, like one worker of the program

// --- Small helpers ----------------------------------------------------------------------------

using tk::win32::UniqueKernelHandle;
using bench::Fail;
using bench::FormatValue;
using bench::Mark;
using bench::Median;
using bench::Now;
using bench::PrintProcessors;
using bench::ProcessCpuSeconds;

// Nearest rank: the smallest value with at least `fraction` of all values at or below it.
double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, values.size());
    return values[rank - 1];
}

// --- The windows under test ---------------------------------------------------------------------

HWND g_form = nullptr;        // the program's main window
HWND g_edit = nullptr;        // its result box
HWND g_button = nullptr;      // its start button
HWND g_wakeTarget = nullptr;  // the application's hidden window that receives the wake-ups
HWND g_peer = nullptr;        // this bench's own message-only window, for the peers

// What the subclassed windows count (main thread only).
std::atomic<long> g_paints{0};  // WM_PAINT reaching the result box
std::atomic<long> g_texts{0};  // WM_SETTEXT reaching the result box: the values written
// Real input: once armed (by the thread that asked for it), the performance counter at which the
// first key press and the first left-button press left the main thread's queue.
std::atomic<bool> g_inputArmed{false};
std::atomic<double> g_keyAt{0};
std::atomic<double> g_clickAt{0};
std::atomic<long> g_wakeUps{0};  // wake-up messages taken from the queue for the application's hidden window
WNDPROC g_editProc = nullptr;
HHOOK g_wakeHook = nullptr;
HANDLE g_mainThread = nullptr;  // a real handle of the main thread, for its processor time

// User plus kernel time of the main thread so far.
double MainThreadCpuSeconds()
{
    FILETIME creation, exit, kernel, user;
    if (!g_mainThread || !::GetThreadTimes(g_mainThread, &creation, &exit, &kernel, &user)) return 0;
    return bench::FileTimeSeconds(kernel) + bench::FileTimeSeconds(user);
}

LRESULT CALLBACK CountingEditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_PAINT) ++g_paints;
    if (message == WM_SETTEXT) g_texts.fetch_add(1, std::memory_order_relaxed);
    return ::CallWindowProcW(g_editProc, hwnd, message, wparam, lparam);
}

// The application's own loop takes its wake-ups without dispatching them, so they are counted
// as they leave the queue, whoever takes them.
LRESULT CALLBACK CountingWakeHook(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HC_ACTION && wparam == PM_REMOVE) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lparam);
        if (msg.hwnd == g_wakeTarget && (msg.message == WM_NULL || msg.message == WM_TIMER)) ++g_wakeUps;
        if (g_inputArmed.load(std::memory_order_relaxed)) {
            if (msg.message == WM_KEYDOWN && g_keyAt.load() == 0) g_keyAt.store(Now());
            if (msg.message == WM_LBUTTONDOWN && g_clickAt.load() == 0) g_clickAt.store(Now());
        }
    }
    return ::CallNextHookEx(g_wakeHook, code, wparam, lparam);
}

struct FindForm {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindFormProc(HWND hwnd, LPARAM param)
{
    auto* find = reinterpret_cast<FindForm*>(param);
    DWORD process = 0;
    ::GetWindowThreadProcessId(hwnd, &process);
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    if (process == find->process && std::wcscmp(name, L"TForm1") == 0) {
        find->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The toolkit keeps its window handles to itself: find them the way a user's tool would.
void FindWindows()
{
    FindForm find{::GetCurrentProcessId(), nullptr};
    ::EnumWindows(&FindFormProc, reinterpret_cast<LPARAM>(&find));
    g_form = find.found;
    if (!g_form) Fail("the main window (class TForm1) was not found");
    g_edit = ::FindWindowExW(g_form, nullptr, L"Edit", nullptr);
    if (!g_edit) Fail("the result box (class Edit) was not found");
    g_button = ::FindWindowExW(g_form, nullptr, L"Button", nullptr);
    if (!g_button) Fail("the start button (class Button) was not found");
    for (HWND candidate = nullptr;;) {
        candidate = ::FindWindowExW(HWND_MESSAGE, candidate, L"TApplicationWakeTarget", nullptr);
        if (!candidate) Fail("the application's hidden window was not found");
        DWORD process = 0;
        ::GetWindowThreadProcessId(candidate, &process);
        if (process == ::GetCurrentProcessId()) {
            g_wakeTarget = candidate;
            break;
        }
    }
    g_editProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(g_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingEditProc)));
    if (!g_editProc) Fail("subclassing failed");
    g_wakeHook = ::SetWindowsHookExW(WH_GETMESSAGE, &CountingWakeHook, nullptr, ::GetCurrentThreadId());
    if (!g_wakeHook) Fail("SetWindowsHookEx");
}

// Handles whatever is pending for `milliseconds`, so one case's paints do not spill into the next.
void Settle(DWORD milliseconds)
{
    const double end = Now() + milliseconds / 1000.0;
    while (Now() < end) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// --- One timed run ------------------------------------------------------------------------------

struct Sample {
    double wall = 0;
    double cpu = 0;
    long paints = 0;
    long wakeUps = 0;
};

class Timing {
public:
    Timing(const char* name, int run) : name_(name), run_(run)
    {
        Mark("begin", name_, run_);
        g_paints = 0;
        g_wakeUps = 0;
        cpu_ = ProcessCpuSeconds();
        start_ = Now();
    }
    double Start() const { return start_; }
    Sample Stop()
    {
        Sample s;
        s.wall = Now() - start_;
        s.cpu = ProcessCpuSeconds() - cpu_;
        s.paints = g_paints;
        s.wakeUps = g_wakeUps;
        char counted[64];
        std::snprintf(counted, sizeof counted, "paints=%ld wakeups=%ld", s.paints, s.wakeUps);
        Mark("end", name_, run_, s.wall, s.cpu, counted);
        return s;
    }

private:
    const char* name_;
    int run_;
    double cpu_ = 0;
    double start_ = 0;
};

// Runs the main thread's message loop until PostQuitMessage.
void PumpUntilQuit()
{
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// The main thread alone; with `paint`, the box is repainted after every write as well.
Sample RunFloor(const char* name, int run, bool paint)
{
    Timing timing(name, run);
    wchar_t text[12];
    for (int i = 1; i <= kCount; ++i) {
        FormatValue(text, i);
        ::SetWindowTextW(g_edit, text);
        if (paint) ::UpdateWindow(g_edit);
    }
    return timing.Stop();
}

// --- Peer A: SendMessage(WM_SETTEXT) from a worker -----------------------------------------------

constexpr UINT kPeerValue = WM_APP + 1;  // peer B: wparam = the value to write
constexpr UINT kPeerDone = WM_APP + 2;   // a peer worker has finished

UniqueKernelHandle g_peerWritten;  // peer B: set by the main thread once it has written a value

LRESULT CALLBACK PeerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case kPeerValue: {
        wchar_t text[12];
        FormatValue(text, static_cast<int>(wparam));
        ::SetWindowTextW(g_edit, text);
        ::UpdateWindow(g_edit);
        ::SetEvent(g_peerWritten.get());
        return 0;
    }
    case kPeerDone:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

void CreatePeerWindow()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PeerProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HandoverBenchPeer";
    if (!::RegisterClassExW(&wc)) Fail("RegisterClassEx");
    g_peer = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!g_peer) Fail("CreateWindowEx (peer)");
    g_peerWritten = UniqueKernelHandle(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!g_peerWritten) Fail("CreateEvent");
}

DWORD WINAPI PeerASender(void*)
{
    wchar_t text[12];
    for (int i = 1; i <= kCount; ++i) {
        FormatValue(text, i);
        ::SendMessageW(g_edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    }
    ::PostMessageW(g_peer, kPeerDone, 0, 0);
    return 0;
}

DWORD WINAPI PeerBPoster(void*)
{
    for (int i = 1; i <= kCount; ++i) {
        ::PostMessageW(g_peer, kPeerValue, static_cast<WPARAM>(i), 0);
        ::WaitForSingleObject(g_peerWritten.get(), INFINITE);
    }
    ::PostMessageW(g_peer, kPeerDone, 0, 0);
    return 0;
}

Sample RunPeer(const char* name, int run, LPTHREAD_START_ROUTINE body)
{
    Timing timing(name, run);
    UniqueKernelHandle worker(::CreateThread(nullptr, 0, body, nullptr, 0, nullptr));
    if (!worker) Fail("CreateThread (peer)");
    PumpUntilQuit();
    ::WaitForSingleObject(worker.get(), INFINITE);
    return timing.Stop();
}

// --- The round trip of a message to the window, measured from a helper thread --------------------

class LatencyProbe {
public:
    LatencyProbe() { samples_.reserve(kCapacity); }

    // `counting`: whether the round trips count from the start, or only after Count().
    void Start(bool counting = true)
    {
        counting_.store(counting);
        stop_.store(false);
        count_ = 0;
        timedOut_ = 0;
        thread_ = UniqueKernelHandle(::CreateThread(nullptr, 0, &Body, this, 0, nullptr));
        if (!thread_) Fail("CreateThread (probe)");
    }
    // Any thread: the round trips count from now on.
    void Count() { counting_.store(true); }
    // Any thread: ends the measuring (the thread finishes its current message first).
    void RequestStop() { stop_.store(true); }
    // Main thread: waits for the probe, answering its last message meanwhile.
    void Join()
    {
        const HANDLE thread = thread_.get();
        while (::MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        thread_ = UniqueKernelHandle();
    }
    // Any thread but the main one, whose loop answers the probe meanwhile.
    void WaitEnded()
    {
        ::WaitForSingleObject(thread_.get(), INFINITE);
        thread_ = UniqueKernelHandle();
    }
    // Milliseconds per round trip, after Join.
    std::vector<double> Samples() const { return {samples_.begin(), samples_.begin() + count_}; }
    long TimedOut() const { return timedOut_; }

private:
    static constexpr std::size_t kCapacity = 1 << 20;

    static DWORD WINAPI Body(void* self)
    {
        static_cast<LatencyProbe*>(self)->Measure();
        return 0;
    }
    void Measure()
    {
        if (samples_.size() < kCapacity) samples_.resize(kCapacity);
        while (!stop_.load() && count_ < kCapacity) {
            const double start = Now();
            DWORD_PTR result = 0;
            const bool answered = ::SendMessageTimeoutW(g_form, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
            // The message that overlapped the end of the run measures the end, not the counting.
            if (stop_.load()) break;
            if (counting_.load()) {
                if (!answered) ++timedOut_;
                samples_[count_++] = (Now() - start) * 1000.0;
            }
            ::Sleep(1);
        }
    }

    std::vector<double> samples_;
    std::size_t count_ = 0;
    long timedOut_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> counting_{true};
    UniqueKernelHandle thread_;
};

// The probe's figures of one run, for a driver that gathers runs of several processes.
void PrintLatency(const char* name, int run, const std::vector<double>& samples, long timedOut)
{
    if (samples.empty()) return;
    std::printf("@stat %s %d latency_samples=%zu latency_timeouts=%ld latency_median_ms=%.3f latency_p99_ms=%.3f "
                "latency_max_ms=%.3f\n",
                name, run, samples.size(), timedOut, Median(samples), Percentile(samples, 0.99),
                *std::max_element(samples.begin(), samples.end()));
    std::fflush(stdout);
}

// --- Ours: the program's workers in the program's event loop ------------------------------------

// One worker's count over time: a helper thread reads the values written so far every 50 ms.
// Printed as "@series CASE RUN seconds:values,..." for the pictures of bench.sh.
class CountSeries {
public:
    CountSeries(double start, long before) : start_(start), before_(before) {}
    CountSeries(const CountSeries&) = delete;
    CountSeries& operator=(const CountSeries&) = delete;
    ~CountSeries() { Stop(); }

    void Begin()
    {
        points_.reserve(4096);
        thread_ = UniqueKernelHandle(::CreateThread(nullptr, 0, &Body, this, 0, nullptr));
        if (!thread_) Fail("CreateThread (series)");
    }
    void End(const char* name, int run)
    {
        if (!thread_) return;
        Stop();
        std::string line = "@series " + std::string(name) + " " + std::to_string(run) + " ";
        char point[48];
        for (std::size_t i = 0; i < points_.size(); ++i) {
            std::snprintf(point, sizeof point, "%s%.3f:%ld", i ? "," : "", points_[i].first, points_[i].second);
            line += point;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    static DWORD WINAPI Body(void* self)
    {
        auto* series = static_cast<CountSeries*>(self);
        while (!series->stop_.load()) {
            series->points_.emplace_back(Now() - series->start_, g_texts.load() - series->before_);
            ::Sleep(50);
        }
        return 0;
    }
    void Stop()
    {
        if (!thread_) return;
        stop_.store(true);
        ::WaitForSingleObject(thread_.get(), INFINITE);
        thread_ = UniqueKernelHandle();
        points_.emplace_back(Now() - start_, g_texts.load() - before_);
    }

    double start_;
    long before_;
    std::atomic<bool> stop_{false};
    std::vector<std::pair<double, long>> points_;
    UniqueKernelHandle thread_;
};


// Waits for a run's workers, then ends the event loop the way everything reaches the main
// thread here: through a hand-over.
class RunEnd : public tk::TThread {
public:
    RunEnd(Key key, bool createSuspended, std::size_t stackSize, std::vector<tk::TThread*> workers,
           LatencyProbe* probe)
        : TThread(key, createSuspended, stackSize), workers_(std::move(workers)), probe_(probe)
    {
    }

protected:
    void Execute() override
    {
        for (tk::TThread* worker : workers_) worker->WaitFor();
        if (probe_) probe_->RequestStop();
        Synchronize(&RunEnd::EndLoop);
    }

private:
    void EndLoop() { tk::Application->Terminate(); }

    std::vector<tk::TThread*> workers_;
    LatencyProbe* probe_;
};

// The program's loop with nothing to show: what the hand-over alone costs.
class EmptyWorker : public tk::TThread {
public:
    using TThread::TThread;
    int Counter = 0;
    static inline double busyFor = 0;  // seconds each step keeps the main thread busy

protected:
    void Execute() override
    {
        for (int i = 1; i <= kCount; ++i) Synchronize(&EmptyWorker::Step);
    }

private:
    void Step()
    {
        ++Counter;
        if (busyFor <= 0) return;
        const double until = Now() + busyFor;
        while (Now() < until) {
        }
    }
};

// With `empty`, the workers hand over EmptyWorker::Step (empty, or busy for a while) instead of
// the program's ShowCounter.
Sample RunOurs(const char* name, int run, int workers, LatencyProbe* probe, bool empty = false)
{
    tk::ReopenSynchronize();  // the last Run() closed the hand-over queue
    if (probe) probe->Start();
    const std::wstring before = [] {
        wchar_t text[16] = {};
        ::GetWindowTextW(g_edit, text, 16);
        return std::wstring(text);
    }();
    Timing timing(name, run);
    const long textsBefore = g_texts.load();
    CountSeries series(timing.Start(), textsBefore);
    if (workers == 1 && !empty) series.Begin();
    std::vector<tk::TThread*> threads;
    for (int i = 0; i < workers; ++i) {
        // What Button1Click does, keeping the reference so the run can wait for the worker.
        tk::TThread* thread = empty ? static_cast<tk::TThread*>(tk::TThread::Create<EmptyWorker>(false, 4194304))
                                    : tk::TThread::Create<MyThread>(false, 4194304);
        thread->SetPriority(tk::tpNormal);
        threads.push_back(thread);
    }
    RunEnd* end = tk::TThread::Create<RunEnd>(false, tk::DefaultStackSize, threads, probe);
    tk::Application->Run();
    Sample sample = timing.Stop();
    series.End(name, run);
    if (probe) probe->Join();
    end->WaitFor();
    delete end;
    for (tk::TThread* thread : threads) {
        if (empty && static_cast<EmptyWorker*>(thread)->Counter != kCount) Fail("an empty worker lost steps");
        delete thread;
    }
    wchar_t text[16] = {};
    ::GetWindowTextW(g_edit, text, 16);
    if (std::wcscmp(text, empty ? before.c_str() : L"65535") != 0) Fail("the result box does not end as it should");
    return sample;
}


// --- Many workers: a window of counting once all of them run ---------------------------------------

[[noreturn]] void EndProcess()
{
    // The workers are still counting (or blocked on the closed queue): as the program does when
    // its window closes, the process ends without waiting for them.
    std::fflush(stdout);
    std::fflush(stderr);
    ::ExitProcess(0);
}

// Waits until every worker has written a value, then measures `window` seconds of counting and
// ends the process. With `input`, halfway through the driver is asked for a real click on the
// form's empty client area and then a real key press, one at a time ("@xinput"), and the time
// each reached the main thread's queue goes into the end line.
class WindowRun : public tk::TThread {
public:
    struct Setup {
        const char* name;
        int run;
        double window;
        bool input;
        LatencyProbe* probe;
    };
    WindowRun(Key key, bool createSuspended, std::size_t stackSize, const Setup& setup)
        : TThread(key, createSuspended, stackSize), setup_(setup)
    {
    }
    int workers = 0;       // set before the start
    long textsBefore = 0;  // the values written before the workers were created

protected:
    void Execute() override
    {
        while (g_texts.load() < textsBefore + workers) ::Sleep(5);
        ::Sleep(1000);  // every worker past its first step, the queue in its steady turn

        Mark("begin", setup_.name, setup_.run);
        const long texts = g_texts.load();
        const long paints = g_paints.load();
        const long wakeUps = g_wakeUps;
        const double cpu = ProcessCpuSeconds();
        const double mainCpu = MainThreadCpuSeconds();
        const double start = Now();
        setup_.probe->Count();
        double keySent = 0, clickSent = 0;
        if (setup_.input) {
            ::Sleep(static_cast<DWORD>(setup_.window * 500));
            POINT empty{200, 100};  // right of the button, below the box: a click there starts nothing
            ::ClientToScreen(g_form, &empty);
            g_keyAt.store(0);
            g_clickAt.store(0);
            g_inputArmed.store(true);
            clickSent = Now();
            std::printf("@xinput click %ld %ld %.6f\n", empty.x, empty.y, Now());
            std::fflush(stdout);
            WaitInput(g_clickAt);
            keySent = Now();
            std::printf("@xinput key shift %.6f\n", Now());
            std::fflush(stdout);
            WaitInput(g_keyAt);
            g_inputArmed.store(false);
        }
        while (Now() - start < setup_.window) ::Sleep(20);
        const double wall = Now() - start;
        const long values = g_texts.load() - texts;
        const long painted = g_paints.load() - paints;
        const double used = ProcessCpuSeconds() - cpu;
        const double usedMain = MainThreadCpuSeconds() - mainCpu;
        setup_.probe->RequestStop();
        setup_.probe->WaitEnded();
        char counted[256];
        std::snprintf(counted, sizeof counted,
                      "values=%ld paints=%ld wakeups=%ld workers=%d main_cpu=%.6f key_at=%.6f click_at=%.6f "
                      "key_asked=%.6f click_asked=%.6f",
                      values, painted, g_wakeUps - wakeUps, workers, usedMain, g_keyAt.load(), g_clickAt.load(),
                      keySent, clickSent);
        Mark("end", setup_.name, setup_.run, wall, used, counted);
        PrintLatency(setup_.name, setup_.run, setup_.probe->Samples(), setup_.probe->TimedOut());
        PrintWakeWalk(setup_.name, setup_.run);
        std::fprintf(stderr, "%s: %d workers, %.1f s: %ld values (%.1f us each), %ld paints\n", setup_.name, workers,
                     wall, values, values ? wall * 1e6 / static_cast<double>(values) : 0.0, painted);
        EndProcess();
    }

private:
    // What a wake costs where nobody waits on the word, for a word on each of the 256 16-byte
    // granules of a page: Wine 8 files the address waiters in 256 lists by those bits of the
    // address and walks the whole list at each WakeByAddressAll, so where the blocked workers' signals
    // lie shows as the granules whose wake costs more. "@walk CASE RUN" with the dearest granule,
    // its cost and the median's, in microseconds per wake.
    static void PrintWakeWalk(const char* name, int run)
    {
        auto* page = static_cast<LONG*>(::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!page) return;
        std::vector<double> costs;
        for (int granule = 0; granule < 256; ++granule) {
            constexpr int kWakes = 200;
            const double start = Now();
            for (int i = 0; i < kWakes; ++i) ::WakeByAddressAll(page + granule * 4);
            costs.push_back((Now() - start) * 1e6 / kWakes);
        }
        ::VirtualFree(page, 0, MEM_RELEASE);
        const auto dearest = std::max_element(costs.begin(), costs.end());
        int over = 0;
        for (double c : costs) over += c > 1.0;
        std::printf("@walk %s %d dearest_granule=%d dearest_us=%.3f median_us=%.3f granules_over_1us=%d\n", name, run,
                    static_cast<int>(dearest - costs.begin()), *dearest, Median(costs), over);
        std::fflush(stdout);
    }

    // Until the input arrived, or 10 s (then it counts as not arrived: 0).
    static void WaitInput(const std::atomic<double>& at)
    {
        const double until = Now() + 10;
        while (at.load() == 0 && Now() < until) ::Sleep(1);
    }

    Setup setup_;
};

// `workers` at once (0: as many as can be created). Never returns.
[[noreturn]] void RunWindowed(const char* name, int run, int workers, double window, LatencyProbe* probe)
{
    tk::ReopenSynchronize();
    // Everything the run needs besides the workers is had before they take the address space.
    probe->Start(false);
    const bool input = workers == 0 || workers >= 256;
    WindowRun* control = tk::TThread::Create<WindowRun>(true, tk::DefaultStackSize,
                                                        WindowRun::Setup{name, run, window, input, probe});
    control->textsBefore = g_texts.load();
    int created = 0;
    std::string refused;
    try {
        for (; workers == 0 || created < workers; ++created) {
            MyThread* thread = tk::TThread::Create<MyThread>(false, 4194304);
            thread->SetPriority(tk::tpNormal);
        }
    } catch (const std::exception& error) {
        if (workers != 0) Fail("a worker could not be created");
        refused = error.what();
    }
    if (workers == 0) {
        std::printf("@info max_workers=%d\n", created);
        std::fprintf(stderr, "%s: %d workers, then: %s\n", name, created, refused.c_str());
        std::fflush(stdout);
    }
    control->workers = created;
    control->Start();
    tk::Application->Run();
    Fail("the event loop ended before the window did");
}

// --- Memory and handles: what running and ended workers hold --------------------------------------

// The program's kind of worker, counting to 100.
class ShortWorker : public tk::TThread {
public:
    using TThread::TThread;
    int Counter = 0;

protected:
    void Execute() override
    {
        for (int i = 1; i <= 100; ++i) {
            ++Counter;
            Synchronize(&ShortWorker::ShowCounter);
        }
    }

private:
    void ShowCounter()
    {
        const std::string text = tk::IntToStr(Counter);
        Form1->Edit1->SetText(text);
    }
};

// Measures from a thread of its own while the event loop serves the workers, then ends the process.
class MemoryRun : public tk::TThread {
public:
    MemoryRun(Key key, bool createSuspended, std::size_t stackSize, bool ended, int workers)
        : TThread(key, createSuspended, stackSize), ended_(ended), workers_(workers)
    {
    }

protected:
    void Execute() override
    {
        if (ended_) {
            Ended();
        } else {
            Running();
        }
        EndProcess();
    }

private:
    void Running()
    {
        bench::PrintMemory("ours", "base", 0, bench::TakeMemoryStats());
        const long texts = g_texts.load();
        for (int i = 0; i < workers_; ++i) {
            MyThread* thread = tk::TThread::Create<MyThread>(false, 4194304);
            thread->SetPriority(tk::tpNormal);
        }
        while (g_texts.load() < texts + workers_) ::Sleep(5);
        ::Sleep(200);
        bench::PrintMemory("ours", "running", workers_, bench::TakeMemoryStats());
    }
    void Ended()
    {
        // Kept, never deleted: the program keeps every worker it started.
        std::vector<ShortWorker*> kept;
        kept.reserve(static_cast<std::size_t>(workers_));
        bench::PrintMemory("ours", "endedBase", 0, bench::TakeMemoryStats());
        for (const int checkpoint : {100, 500, 1000}) {
            const int target = std::min(checkpoint * workers_ / 1000, workers_);
            while (static_cast<int>(kept.size()) < target) {
                const std::size_t first = kept.size();
                for (int i = 0; i < 50; ++i) {
                    ShortWorker* thread = tk::TThread::Create<ShortWorker>(false, 4194304);
                    thread->SetPriority(tk::tpNormal);
                    kept.push_back(thread);
                }
                for (std::size_t i = first; i < kept.size(); ++i) kept[i]->WaitFor();
            }
            ::Sleep(100);
            bench::PrintMemory("ours", "ended", static_cast<long long>(kept.size()), bench::TakeMemoryStats());
        }
    }

    bool ended_;
    int workers_;
};

[[noreturn]] void RunMemory(bool ended)
{
    tk::ReopenSynchronize();
    tk::TThread::Create<MemoryRun>(false, tk::DefaultStackSize, ended, ended ? 1000 : 256);
    tk::Application->Run();
    Fail("the event loop ended before the measuring did");
}

// Two threads flipping two words with the toolkit's waiting primitive (WaitOnAddress here): the
// least a blocking round trip between two threads costs under this system.
std::atomic<std::uint32_t> g_ping{0}, g_pong{0};

DWORD WINAPI PingPongPeer(void*)
{
    for (std::uint32_t i = 1; i <= kCount; ++i) {
        g_ping.store(i);
        tk::sys::WakeAll(g_ping);
        std::uint32_t seen;
        while ((seen = g_pong.load()) != i) tk::sys::WaitOnWord(g_pong, seen);
    }
    return 0;
}

Sample RunPingPong(int run)
{
    g_ping.store(0);
    g_pong.store(0);
    Timing timing("pingpong", run);
    UniqueKernelHandle peer(::CreateThread(nullptr, 0, &PingPongPeer, nullptr, 0, nullptr));
    if (!peer) Fail("CreateThread (ping-pong)");
    for (std::uint32_t i = 1; i <= kCount; ++i) {
        std::uint32_t seen;
        while ((seen = g_ping.load()) != i) tk::sys::WaitOnWord(g_ping, seen);
        g_pong.store(i);
        tk::sys::WakeAll(g_pong);
    }
    ::WaitForSingleObject(peer.get(), INFINITE);
    return timing.Stop();
}

// --- The table ----------------------------------------------------------------------------------

struct Case {
    const char* name;
    const char* what;
    int workers;  // values written per run: workers * kCount
    std::vector<Sample> samples;
    bool enabled = true;

    std::vector<double> Values(double Sample::*field) const
    {
        std::vector<double> v;
        for (const Sample& s : samples) v.push_back(s.*field);
        return v;
    }
    double Wall() const { return Median(Values(&Sample::wall)); }
    double Cpu() const { return Median(Values(&Sample::cpu)); }
    double PerSecond(long Sample::*field) const
    {
        std::vector<double> v;
        for (const Sample& s : samples) v.push_back(s.wall > 0 ? static_cast<double>(s.*field) / s.wall : 0);
        return Median(v);
    }
    double CpuPerWall() const
    {
        std::vector<double> v;
        for (const Sample& s : samples) v.push_back(s.wall > 0 ? s.cpu / s.wall : 0);
        return Median(v);
    }
    bool Measured() const { return !samples.empty(); }
};

std::string WineVersion()
{
    using Fn = const char*(CDECL*)();
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll"))
        if (auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version"))))
            return std::string("Wine ") + fn();
    return "not Wine";
}

void PrintTable(const std::vector<Case>& cases, int runs, int runs16, bool focusBox, const LatencyProbe* probeUsed,
                const std::vector<double>& latencies, long latencyTimeouts)
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    std::printf("\n## Hand-over benchmark (Windows build, %s, %lu processors, %04u-%02u-%02u)\n\n", WineVersion().c_str(),
                static_cast<unsigned long>(info.dwNumberOfProcessors), now.wYear, now.wMonth, now.wDay);
    std::printf("Each case writes 1..%d into the main window's result box per worker; medians of %d runs (%d of the "
                "16-worker case), the cases interleaved; the keyboard focus on %s.\n\n",
                kCount, runs, runs16, focusBox ? "the result box" : "the start button, as a click on it leaves it");
    std::printf("| case | what | wall s (median) | wall s (min..max) | us per value | CPU s | CPU / wall | "
                "box paints / s | wake-up messages / s |\n");
    std::printf("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    for (const Case& c : cases) {
        if (!c.Measured()) continue;
        const std::vector<double> walls = c.Values(&Sample::wall);
        const double lo = *std::min_element(walls.begin(), walls.end());
        const double hi = *std::max_element(walls.begin(), walls.end());
        std::printf("| %s | %s | %.2f | %.2f..%.2f | %.1f | %.2f | %.2f | %.1f | %.1f |\n", c.name, c.what, c.Wall(),
                    lo, hi, c.Wall() * 1e6 / (static_cast<double>(c.workers) * kCount), c.Cpu(), c.CpuPerWall(),
                    c.PerSecond(&Sample::paints), c.PerSecond(&Sample::wakeUps));
    }

    auto find = [&](const char* name) -> const Case* {
        for (const Case& c : cases)
            if (std::strcmp(c.name, name) == 0 && c.Measured()) return &c;
        return nullptr;
    };
    const Case* floor = find("floor");
    const Case* peerA = find("peerA");
    const Case* ours1 = find("ours1");
    const Case* ours16 = find("ours16");

    std::printf("\n| target | measured | limit | met |\n| --- | ---: | ---: | --- |\n");
    auto row = [](const char* what, bool have, double measured, double limit, bool atLeast, const char* format) {
        if (!have) {
            std::printf("| %s | not measured | | |\n", what);
            return;
        }
        char m[32], l[32];
        std::snprintf(m, sizeof m, format, measured);
        std::snprintf(l, sizeof l, format, limit);
        const bool met = atLeast ? measured >= limit : measured <= limit;
        std::printf("| %s | %s | %s %s | %s |\n", what, m, atLeast ? ">=" : "<=", l, met ? "yes" : "**no**");
    };
    row("ours, 1 worker / floor", floor && ours1, floor && ours1 ? ours1->Wall() / floor->Wall() : 0, 1.10, false,
        "%.3f");
    row("ours, 1 worker / peer A", peerA && ours1, peerA && ours1 ? ours1->Wall() / peerA->Wall() : 0, 0.45, false,
        "%.3f");
    row("ours, 16 workers / (16 x floor)", floor && ours16, floor && ours16 ? ours16->Wall() / (16 * floor->Wall()) : 0,
        1.15, false, "%.3f");
    const bool haveLatency = probeUsed && !latencies.empty();
    row("message round trip p99, 16 workers (ms)", haveLatency, Percentile(latencies, 0.99), 50, false, "%.1f");
    row("box repainted per second, 16 workers", ours16, ours16 ? ours16->PerSecond(&Sample::paints) : 0, 30, true,
        "%.1f");
    double worstCpu = 0;
    const char* worstName = "";
    for (const Case& c : cases) {
        if (!c.Measured() || std::strncmp(c.name, "ours", 4) != 0) continue;
        if (c.CpuPerWall() > worstCpu) {
            worstCpu = c.CpuPerWall();
            worstName = c.name;
        }
    }
    char cpuWhat[96];
    std::snprintf(cpuWhat, sizeof cpuWhat, "process CPU / wall, ours (worst: %s)", worstName);
    row(cpuWhat, worstCpu > 0, worstCpu, 1.5, false, "%.2f");

    if (haveLatency) {
        std::printf("\nMessage round trip to the main window while 16 workers count (SendMessageTimeout WM_NULL from a "
                    "helper thread, %zu samples, %ld timed out): median %.2f ms, p99 %.2f ms, max %.2f ms.\n",
                    latencies.size(), latencyTimeouts, Median(latencies), Percentile(latencies, 0.99),
                    *std::max_element(latencies.begin(), latencies.end()));
    }
    std::printf("\nCPU is this process's user + kernel time (GetProcessTimes); the Wine server's and the X "
                "server's work is not in it.\n");
    std::fflush(stdout);
}

// The cases that end the process: the last ones of a run, alone under scripts/bench.sh.
bool IsProcessEnding(const char* name)
{
    for (const char* ending : {"ours16w", "ours64", "ours256", "oursMax", "memory", "memoryEnded"})
        if (std::strcmp(name, ending) == 0) return true;
    return false;
}

bool Enabled(const std::string& list, const char* name)
{
    if (list.empty()) return true;
    std::string padded = "," + list + ",";
    return padded.find(std::string(",") + name + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    int runs16 = -1;
    std::string only;
    bool focusBox = false;
    double window = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--runs16" && i + 1 < argc) {
            runs16 = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--window" && i + 1 < argc) {
            window = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--cases" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--focus" && i + 1 < argc && (std::strcmp(argv[i + 1], "button") == 0 ||
                                                          std::strcmp(argv[i + 1], "box") == 0)) {
            focusBox = std::strcmp(argv[++i], "box") == 0;
        } else {
            std::fprintf(stderr, "usage: handover_bench.exe [--runs N] [--runs16 N] "
                                 "[--cases floor,floorPaint,peerA,peerB,ours1,ours4,ours16,oursEmpty,oursBusy,pingpong,"
                                 "ours64,ours256,oursMax,memory,memoryEnded] [--focus button|box] [--window S]\n");
            return 2;
        }
    }
    if (runs16 < 0) runs16 = std::min(runs, 3);
    runs16 = std::min(runs16, runs);

    PrintProcessors();
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &g_mainThread, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        Fail("DuplicateHandle (the main thread)");
    // The program's own start-up, up to the event loop.
    tk::RequireDerivedFormResource = true;
    tk::Application->Initialize();
    tk::Application->CreateForm(Form1);
    if (!Form1) Fail("the main window could not be created");
    Form1->Show();
    FindWindows();
    CreatePeerWindow();
    Settle(500);
    const HWND focus = focusBox ? g_edit : g_button;
    ::SetFocus(focus);

    std::vector<Case> cases = {
        {"floor", "main thread alone: SetWindowTextW", 1, {}},
        {"floorPaint", "main thread alone: SetWindowTextW + UpdateWindow", 1, {}},
        {"peerA", "worker: SendMessageW(WM_SETTEXT)", 1, {}},
        {"peerB", "worker: PostMessage + event wait; UpdateWindow", 1, {}},
        {"ours1", "MyThread, 1 worker", 1, {}},
        {"ours4", "MyThread, 4 workers at once", 4, {}},
        {"ours16", "MyThread, 16 workers at once (+ latency probe)", 16, {}},
        {"oursEmpty", "hand-over of an empty step, 1 worker, event loop", 1, {}},
        {"oursBusy", "hand-over of a 200 us busy step, 1 worker, event loop", 1, {}},
        {"pingpong", "two threads, WaitOnAddress/WakeByAddressAll flips", 1, {}},
        {"ours16w", "MyThread, 16 workers, a window of counting", 16, {}},
        {"ours64", "MyThread, 64 workers, a window of counting", 64, {}},
        {"ours256", "MyThread, 256 workers, a window of counting, real input", 256, {}},
        {"oursMax", "MyThread, as many workers as can be had, a window of counting", 0, {}},
        {"memory", "256 workers counting: memory and handles", 256, {}},
        {"memoryEnded", "1000 ended workers, kept: memory and handles", 1000, {}},
    };
    // The diagnostic cases run only when asked for.
    auto diagnostic = [](const char* name) {
        return std::strcmp(name, "floorPaint") == 0 || std::strcmp(name, "oursEmpty") == 0 ||
               std::strcmp(name, "oursBusy") == 0 ||
               std::strcmp(name, "pingpong") == 0 || IsProcessEnding(name);
    };
    for (Case& c : cases) c.enabled = only.empty() ? !diagnostic(c.name) : Enabled(only, c.name);

    // A short warm-up: caches, the first thread creations, the first paints.
    for (int i = 1; i <= 2000; ++i) {
        wchar_t text[12];
        FormatValue(text, i);
        ::SetWindowTextW(g_edit, text);
    }
    Settle(200);

    LatencyProbe probe;
    std::vector<double> latencies;
    long latencyTimeouts = 0;
    bool probed = false;
    for (int run = 1; run <= runs; ++run) {
        for (Case& c : cases) {
            if (!c.enabled || (c.workers == 16 && run > runs16)) continue;
            if (::GetFocus() != focus) Fail("the keyboard focus moved away during the benchmark");
            Sample s;
            const std::string name = c.name;
            if (name == "floor" || name == "floorPaint") {
                s = RunFloor(c.name, run, name == "floorPaint");
            } else if (name == "peerA") {
                s = RunPeer(c.name, run, &PeerASender);
            } else if (name == "peerB") {
                s = RunPeer(c.name, run, &PeerBPoster);
            } else if (name == "pingpong") {
                s = RunPingPong(run);
            } else if (name == "memory" || name == "memoryEnded") {
                RunMemory(name == "memoryEnded");
            } else if (IsProcessEnding(c.name)) {
                RunWindowed(c.name, run, c.workers, window, &probe);
            } else if (name == "oursEmpty" || name == "oursBusy") {
                EmptyWorker::busyFor = name == "oursBusy" ? 200e-6 : 0;
                s = RunOurs(c.name, run, 1, nullptr, true);
            } else {
                const bool withProbe = c.workers == 16;
                s = RunOurs(c.name, run, c.workers, withProbe ? &probe : nullptr);
                if (withProbe) {
                    const std::vector<double> got = probe.Samples();
                    PrintLatency(c.name, run, got, probe.TimedOut());
                    latencies.insert(latencies.end(), got.begin(), got.end());
                    latencyTimeouts += probe.TimedOut();
                    probed = true;
                }
            }
            c.samples.push_back(s);
            std::fprintf(stderr, "run %d/%d %-7s wall %7.2f s  cpu %7.2f s  paints %6ld  wake-ups %7ld\n", run, runs,
                         c.name, s.wall, s.cpu, s.paints, s.wakeUps);
            std::fflush(stderr);
            Settle(150);
        }
    }
    PrintTable(cases, runs, runs16, focusBox, probed ? &probe : nullptr, latencies, latencyTimeouts);
    return 0;
}
