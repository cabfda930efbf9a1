// The application's loop on the system's message queue (under Wine, in a private X server), with
// workers handing over through the library:
//   - the main thread is the one that calls Initialize, also where another thread made the back
//     end first by handing over before it;
//   - a program's timer keeps its turn while workers count: a look at the queue that may take
//     timers and finds one due takes it, not a wake-up message that a worker posted meanwhile.
// Each group runs in a process of its own (CMakeLists.txt): the first needs a back end nobody
// has made yet.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/forms.h"
#include "toolkit/handover.h"
#include "toolkit/thread.h"
#include "toolkit/win32/win32_internal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kWatchdog = std::chrono::seconds(60);  // a test that gets here has failed

// A thread timer that brings the loop back now and then, so that a watchdog is looked at where
// nothing else comes.
class Tick {
public:
    Tick() : id_(::SetTimer(nullptr, 0, 50, nullptr)) {}
    ~Tick() { ::KillTimer(nullptr, id_); }
    Tick(const Tick&) = delete;
    Tick& operator=(const Tick&) = delete;

private:
    UINT_PTR id_;
};

// Runs the application's loop until `done` holds; false if the watchdog ran out first. Where a
// timer of the test's own comes anyway, `tick` false leaves the thread's timer out.
template <class Done>
bool LoopUntil(Done done, bool tick = true)
{
    std::unique_ptr<Tick> ticking;
    if (tick) ticking = std::make_unique<Tick>();
    const Clock::time_point deadline = Clock::now() + kWatchdog;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        tk::Application->HandleMessage();
    }
    return true;
}

// --- The main thread before Initialize -----------------------------------------------------

struct RawHandOver {
    std::atomic<bool> initialized{false};  // set by the main thread right after Initialize
    DWORD ranOn = 0;
    bool ranAfterInitialize = false;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};

    static void Step(void* context)
    {
        auto* self = static_cast<RawHandOver*>(context);
        self->ranOn = ::GetCurrentThreadId();
        self->ranAfterInitialize = self->initialized.load();
        self->ran = true;
    }
    // A thread the library did not make: its hand-over is the first use of the back end.
    static DWORD WINAPI Thread(void* context)
    {
        auto* self = static_cast<RawHandOver*>(context);
        tk::SynchronizeCall(&Step, self);
        self->returned = true;
        return 0;
    }
};

TEST(Win32MainThread, AHandOverBeforeInitializeRunsOnTheThreadThatCallsItAfterwards)
{
    RawHandOver handOver;
    const HANDLE thread = ::CreateThread(nullptr, 0, &RawHandOver::Thread, &handOver, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Until its item is queued (or, where the raw thread took itself for the main thread, run
    // there), the main thread touches nothing of the back end.
    const Clock::time_point deadline = Clock::now() + kWatchdog;
    while (tk::QueuedHandOvers() == 0 && !handOver.ran) {
        ASSERT_LT(Clock::now(), deadline) << "the hand-over was neither queued nor run";
        ::SwitchToThread();
    }
    tk::Backend& backend = tk::PlatformBackend();
    EXPECT_FALSE(backend.IsMainThread()) << "a main thread before Initialize";
    EXPECT_FALSE(backend.Wake()) << "a wake-up before there is a loop to wake";
    EXPECT_FALSE(backend.WakeLater()) << "a wake-up before there is a loop to wake";
    EXPECT_FALSE(handOver.ran) << "the step ran before Initialize, on the thread that made the back end";

    tk::Application->Initialize();
    handOver.initialized = true;
    EXPECT_TRUE(backend.IsMainThread());
    EXPECT_TRUE(LoopUntil([&] { return handOver.returned.load(); })) << "the hand-over was never served";
    EXPECT_EQ(handOver.ranOn, ::GetCurrentThreadId()) << "the step ran on another thread";
    EXPECT_TRUE(handOver.ranAfterInitialize);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
}

// --- Timers while workers count ------------------------------------------------------------

// The platform's back end, and what the loop's looks that may take timers find: how many found
// a program timer due (the queue said so just before), and how many of those took it.
class LookingBackend final : public tk::Backend, private tk::win32::LoopObserver {
public:
    explicit LookingBackend(const std::atomic<int>& timers) : timers_(timers) { tk::win32::TheLoop().SetObserver(this); }
    ~LookingBackend() override { tk::win32::TheLoop().SetObserver(nullptr); }

    int timerLooks = 0;     // looks that may take timers
    int dueLooks = 0;       // of those, the ones that found a timer due
    int dueLooksTaken = 0;  // of those, the ones that took it

    void Initialize(tk::LoopEvents& events) override { real_.Initialize(events); }
    void Detach() override { real_.Detach(); }
    std::unique_ptr<tk::NativeWindow> CreateNativeWindow(const tk::WindowParams& params) override
    {
        return real_.CreateNativeWindow(params);
    }
    int ScreenDpi(const tk::Bounds& where) override { return real_.ScreenDpi(where); }
    bool Pump(bool mayWait) override { return real_.Pump(mayWait); }
    bool Wake() override
    {
        posted_.fetch_add(1, std::memory_order_relaxed);
        return real_.Wake();
    }
    bool WakeLater() override { return real_.WakeLater(); }
    std::unique_ptr<tk::OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument) override
    {
        return real_.CreateThread(stackSize, entry, argument);
    }
    bool IsMainThread() const override { return real_.IsMainThread(); }
    std::optional<std::span<const std::byte>> ResourceData(std::string_view name) override
    {
        return real_.ResourceData(name);
    }
    std::string ExecutableName() override { return real_.ExecutableName(); }
    tk::MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text) override
    {
        return real_.ShowErrorBox(caption, text);
    }
    [[noreturn]] void Halt(int exitCode) override
    {
        real_.Halt(exitCode);
        std::abort();  // not reached: the attribute does not pass through the call
    }

    int Posted() const { return posted_.load(); }

private:
    void BeforeLook(bool timers) override
    {
        due_ = timers && (HIWORD(::GetQueueStatus(QS_TIMER)) & QS_TIMER) != 0;
        before_ = timers_.load();
        if (timers) ++timerLooks;
    }
    void AfterLook(bool) override
    {
        if (!due_) return;
        ++dueLooks;
        if (timers_.load() > before_) ++dueLooksTaken;
    }

    tk::Backend& real_ = tk::PlatformBackend();
    const std::atomic<int>& timers_;
    std::atomic<int> posted_{0};
    bool due_ = false;
    int before_ = 0;
};

// A worker that counts through the hand-over until it is told to stop, as the program's does:
// each step writes the count into a shown edit.
class CountingThread final : public tk::TThread {
public:
    using TThread::TThread;
    static inline int steps = 0;                      // the main thread's alone
    static inline tk::NativeWindow* box = nullptr;  // where the steps write

protected:
    void Execute() override
    {
        while (!Terminated()) Synchronize(&CountingThread::Step);
    }

private:
    void Step() { box->SetText(std::to_string(++steps)); }
};

// A shown form with an edit, made through the back end as the library makes them.
struct CountingBox {
    CountingBox()
    {
        tk::WindowParams formParams;
        formParams.kind = tk::WindowKind::Form;
        formParams.className = "TCountingForm";
        formParams.bounds = {10, 10, 233, 138};
        // cppcheck-suppress useInitializationList ; made from the parameters set up just above
        form = tk::GetBackend().CreateNativeWindow(formParams);
        tk::WindowParams editParams;
        editParams.kind = tk::WindowKind::Edit;
        editParams.parent = form.get();
        editParams.bounds = {80, 40, 144, 23};
        edit = tk::GetBackend().CreateNativeWindow(editParams);
        form->Show();
        CountingThread::box = edit.get();
    }
    ~CountingBox() { CountingThread::box = nullptr; }
    CountingBox(const CountingBox&) = delete;
    CountingBox& operator=(const CountingBox&) = delete;

    std::unique_ptr<tk::NativeWindow> form;
    std::unique_ptr<tk::NativeWindow> edit;
};

// What a program's timer has delivered, and when.
struct Deliveries {
    std::atomic<int> count{0};
    std::vector<Clock::time_point> at;  // the main thread's alone
    void Delivered()
    {
        at.push_back(Clock::now());
        ++count;
    }
};
Deliveries* deliveries = nullptr;

LRESULT CALLBACK TimerWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_TIMER) {
        deliveries->Delivered();
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void CALLBACK TimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    deliveries->Delivered();
}

enum class TimerKind { Window, TimerProc };

struct TimerCase {
    int workers;
    TimerKind kind;
};

std::string Describe(const TimerCase& c)
{
    return std::to_string(c.workers) + "Workers" + (c.kind == TimerKind::Window ? "WindowTimer" : "TimerProc");
}
std::string CaseName(const ::testing::TestParamInfo<TimerCase>& info)
{
    return Describe(info.param);
}
void PrintTo(const TimerCase& c, std::ostream* out)
{
    *out << Describe(c);
}

// A program's 50-ms timer, of a window of its own or with a callback of its own.
class ProgramTimer {
public:
    explicit ProgramTimer(TimerKind kind)
    {
        if (kind == TimerKind::Window) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = &TimerWindowProc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = L"TProgramTimerWindow";
            ::RegisterClassExW(&wc);
            window_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        wc.hInstance, nullptr);
            id_ = window_ ? ::SetTimer(window_, 7, 50, nullptr) : 0;
        } else {
            id_ = ::SetTimer(nullptr, 0, 50, &TimerProc);
        }
    }
    ~ProgramTimer()
    {
        ::KillTimer(window_, id_);
        if (window_) ::DestroyWindow(window_);
    }
    ProgramTimer(const ProgramTimer&) = delete;
    ProgramTimer& operator=(const ProgramTimer&) = delete;
    bool Set() const { return id_ != 0; }

private:
    HWND window_ = nullptr;
    UINT_PTR id_ = 0;
};

class Win32Timers : public ::testing::TestWithParam<TimerCase> {};

// While the workers count, the loop looks for timers at least every 70 ms (and not at the end of
// every burst, nor does it sleep right after a look that left them out); a 50-ms timer
// is due at nearly every such look, and each look that finds it due should take it: a wake-up
// message a worker posted while the main thread would have come anyway stands before every timer
// in the queue (posted messages come first) and starves it. Counted per look, so that neither a
// busy processor nor a slow build decides the outcome; the rates and gaps are printed.
TEST_P(Win32Timers, ALookThatFindsAProgramTimerDueTakesItWhileWorkersCount)
{
    constexpr int kDueLooks = 20;
    Deliveries seen;
    deliveries = &seen;
    LookingBackend backend(seen.count);
    tk::SetBackend(&backend);
    tk::Application->Initialize();
    const CountingBox box;
    const ProgramTimer timer(GetParam().kind);
    ASSERT_TRUE(timer.Set());

    CountingThread::steps = 0;
    std::vector<std::unique_ptr<CountingThread>> workers;
    workers.reserve(static_cast<std::size_t>(GetParam().workers));
    for (int i = 0; i < GetParam().workers; ++i) workers.emplace_back(tk::TThread::Create<CountingThread>(false));
    // Counting first, then the looks are counted from zero.
    ASSERT_TRUE(LoopUntil([] { return CountingThread::steps >= 100; }, false));
    backend.timerLooks = backend.dueLooks = backend.dueLooksTaken = 0;
    seen.at.clear();
    const int stepsBefore = CountingThread::steps;
    const int postsBefore = backend.Posted();
    const tk::win32::LoopStats statsBefore = tk::win32::TheLoop().Stats();
    const Clock::time_point start = Clock::now();
    const bool looked = LoopUntil([&] { return backend.dueLooks >= kDueLooks; }, false);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int steps = CountingThread::steps - stepsBefore;
    const int posts = backend.Posted() - postsBefore;
    const tk::win32::LoopStats& stats = tk::win32::TheLoop().Stats();
    const long passes = stats.passes - statsBefore.passes;
    const long queueCalls = stats.queueCalls - statsBefore.queueCalls;
    const long busyTimerLooks = stats.busyTimerLooks - statsBefore.busyTimerLooks;
    const long looksWithoutTimers = stats.looksWithoutTimers - statsBefore.looksWithoutTimers;

    for (auto& worker : workers) worker->Terminate();
    for (auto& worker : workers) worker->WaitFor();
    workers.clear();
    tk::SetBackend(nullptr);

    milliseconds longest{0};
    Clock::time_point last = start;
    seen.at.push_back(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    for (const Clock::time_point at : seen.at) {  // the end of the time counts as one
        longest = std::max(longest, std::chrono::duration_cast<milliseconds>(at - last));
        last = at;
    }
    seen.at.pop_back();
    std::printf("%d workers: %d steps, %zu timers in %.2f s (%.1f a second), longest gap %lld ms; "
                "%d looks with timers, %d found one due, %d took it; %d wake-ups posted\n",
                GetParam().workers, steps, seen.at.size(), seconds, static_cast<double>(seen.at.size()) / seconds,
                static_cast<long long>(longest.count()), backend.timerLooks, backend.dueLooks,
                backend.dueLooksTaken, posts);
    std::printf("%ld passes, %.2f PeekMessage/GetQueueStatus calls a pass; %ld looks without timers, %ld looks "
                "with timers right after a burst\n",
                passes, passes ? static_cast<double>(queueCalls) / static_cast<double>(passes) : 0.0, looksWithoutTimers,
                busyTimerLooks);
    ASSERT_TRUE(looked) << "the loop looked for timers fewer than " << kDueLooks << " times";
    // Right after a pass that served, the loop looks at the timers at most once a busy look's
    // interval (70 ms), however slowly the count went (a slow one only has more of them).
    EXPECT_LE(busyTimerLooks, static_cast<long>(seconds * 1000 / 70) + 1)
        << "a look at the timers at the end of (nearly) every burst";
    EXPECT_GT(looksWithoutTimers, 0) << "the busy loop never left the timers out";
    EXPECT_EQ(stats.sleepsRightAfterTimersLeft, 0) << "the loop slept while a timer it left out may have waited";
    EXPECT_GT(steps, 0) << "the workers did not count meanwhile";
    EXPECT_GE(backend.dueLooksTaken * 2, backend.dueLooks)
        << "looks that found the program's timer due took something else instead";
    deliveries = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, Win32Timers,
                         ::testing::Values(TimerCase{1, TimerKind::Window}, TimerCase{1, TimerKind::TimerProc},
                                           TimerCase{16, TimerKind::Window}, TimerCase{16, TimerKind::TimerProc}),
                         CaseName);

}  // namespace
