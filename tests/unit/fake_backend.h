// A recording fake of the platform back end, for unit tests of the portable core. Windows are
// plain records; the event loop is a queue of closures served on the test's main thread; threads
// are real host threads, so the hand-over is exercised for real.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/controls.h"

namespace fake {

class Window;

// What Halt throws, so a test can see that the program would have ended and with which code.
struct Halted {
    int exitCode;
};

struct ErrorBox {
    std::string caption;
    std::string text;
};

class Backend final : public tk::Backend {
public:
    Backend();   // installs itself and records the calling thread as the main thread
    ~Backend() override;  // uninstalls itself

    // --- tk::Backend ---
    void Initialize(tk::LoopEvents& events) override;
    void Detach() override { events_ = nullptr; }
    std::unique_ptr<tk::NativeWindow> CreateNativeWindow(const tk::WindowParams& params) override;
    int ScreenDpi(const tk::Bounds& /*where*/) override { return screenDpi; }
    bool ProcessMessage(bool timers) override;
    void WaitMessage() override;
    bool WakeMainThread() override;
    bool WakeMainThreadLater() override;
    void PaintPending() override
    {
        ++paints;
        paintedSinceLook_ = true;
    }
    std::unique_ptr<tk::OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument) override;
    bool IsMainThread() const override;
    std::optional<std::span<const std::byte>> ResourceData(std::string_view name) override;
    std::string ExecutableName() override { return executableName; }
    tk::MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text) override;
    [[noreturn]] void Halt(int exitCode) override;

    // --- what tests arrange ---
    // Queues a closure as a message (any thread), like input arriving.
    void Post(std::function<void()> message);
    // The same as a timer's message, due `after` from now; a look without timers leaves it in the
    // queue.
    void PostTimer(std::function<void()> message, std::chrono::milliseconds after);
    // A modal loop that is not the application's own, as a box or a window being moved runs
    // inside a callback: delivers messages (and wake-ups, as such a loop does) until `until`.
    void RunForeignLoop(const std::function<bool()>& until);
    // Runs `code` as the platform runs the application's callbacks (a window's, a message's).
    void InCallback(const std::function<void()>& code);
    void AddResource(std::string name, std::vector<std::byte> data);
    std::string executableName = "fixture";
    int screenDpi = tk::kDesignDpi;  // what ScreenDpi answers
    // When set, new forms get this DPI whatever they were made for, as a form that the system
    // put on a screen of another DPI than the one asked about.
    std::optional<int> formsShownAtDpi;
    tk::MessageBoxResult errorBoxAnswer = tk::MessageBoxResult::Ok;
    // When set, the error box stays open, running its modal loop, until this holds.
    std::function<bool()> errorBoxOpenUntil;
    int threadsToRefuse = 0;  // that many CreateThread calls fail as the system would
    // When set, asked (under the fake's lock, from any thread) before every wake-up is posted; true
    // refuses it, as a full message queue would. `later`: a WakeMainThreadLater.
    std::function<bool(bool later)> refuseWakeUp;
    // Wake-ups the system takes (the post succeeds) but that never arrive: removed unseen, as by
    // code that empties the queue with PeekMessage. That many of the next ones (guarded as
    // refuseWakeUp).
    int wakeUpsToDrop = 0;
    int droppedWakeUps = 0;
    // When set, called on the posting thread before every wake-up is posted, outside the fake's
    // lock: a test can hold a poster there, as a thread preempted between claiming and posting.
    std::function<void()> beforeWakeUp;
    std::mutex& Lock() { return lock_; }  // to change these while threads run
    int resumesToRefuse = 0;  // that many OsThread::Resume calls fail as the system would
    // When set, runs on every new thread once it is resumed, before the library's entry: a test
    // can hold a thread there, as a system that starts it late.
    std::function<void()> beforeEntry;
    // What a label's TextExtent answers, from its text and font (unset: 0 x 0).
    std::function<tk::Size(std::string_view text, const tk::FontRequest& font)> measureText;

    // --- what tests read ---
    std::vector<Window*> windows;  // live windows in creation order
    std::vector<ErrorBox> errorBoxes;
    std::vector<std::size_t> stackSizes;
    std::vector<int> priorities;
    // What each created thread was given to run with: the library passes its thread object, so a
    // test can reach workers that the program itself forgets.
    std::vector<void*> threadArguments;
    int paints = 0;   // PaintPending calls (main thread)
    int wakeUps = 0;  // WakeMainThread calls (guarded by the queue's lock while threads run)
    int WakeUps();
    int laterWakeUps = 0;  // WakeMainThreadLater calls (main thread)
    int refusedWakeUps = 0;  // wake-ups of either kind that refuseWakeUp refused (guarded as wakeUps)
    int RefusedWakeUps();
    int sleeps = 0;  // WaitMessage calls (main thread)
    bool Attached();  // whether an application object hears the platform's events
    int foreignLoops = 0;
    int looksWithoutTimers = 0;           // ProcessMessage(false) calls
    // ProcessMessage(true) calls right after a pass that served hand-overs (and painted): the
    // looks at the timers that the loop took while busy.
    int busyTimerLooks = 0;
    int sleepsRightAfterTimersLeft = 0;  // WaitMessage calls whose last look left timers waiting

    Window* FindWindow(std::string_view text) const;

private:
    friend class Window;
    struct Message {
        std::function<void()> run;
        bool wakeUp = false;
        bool timer = false;
        std::chrono::steady_clock::time_point due{};
    };
    bool TakeMessage(Message& message, bool timers = true);
    bool Wake(bool later);
    void Deliver(Message& message, bool ownLoop);
    void Enqueue(Message message);

    // The thread that called Initialize; none before (as on every platform).
    std::atomic<std::thread::id> mainThread_{};
    tk::LoopEvents* events_ = nullptr;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Message> queue_;
    bool newSinceLook_ = false;
    bool paintedSinceLook_ = false;
    bool lastLookLeftTimers_ = false;
    std::map<std::string, std::vector<std::byte>, std::less<>> resources_;
};

class Window final : public tk::NativeWindow {
public:
    Window(Backend& owner, const tk::WindowParams& p);
    ~Window() override;

    // Like the platform's, a write notifies the parent window: a callback.
    void SetText(std::string_view utf8) override
    {
        backend.InCallback([&] {
            text = utf8;
            ++textWrites;
            if (keepTextHistory) textHistory.emplace_back(utf8);
        });
    }
    std::string Text() const override { return text; }
    void SetBounds(const tk::Bounds& b) override { bounds = b; }
    void SetFont(const tk::FontRequest& f) override { font = f; }
    void Show() override { visible = true; }
    void Hide() override { visible = false; }
    void PlaceAfter(tk::NativeWindow* previous) override;
    int Dpi() const override { return dpi; }
    tk::Size TextExtent() const override
    {
        return params.kind == tk::WindowKind::Label && backend.measureText ? backend.measureText(text, font) : tk::Size{};
    }

    // User actions, as the platform would report them.
    void Click() { params.events->NativeClick(); }
    // The form was moved to a screen of `newDpi`: it and its children are at that DPI now, and
    // the form hears of it with the place the system suggests, as a callback.
    void ChangeDpi(int newDpi, const tk::Bounds& suggested);
    void RequestClose() { params.events->NativeCloseRequest(); }
    // The user edits the text (not a write by the program: neither counted nor recorded).
    void Type(std::string_view utf8) { text = utf8; }

    Backend& backend;
    tk::WindowParams params;
    std::string text;
    int textWrites = 0;
    // Off by default: when on, every text the program writes is kept, in order.
    bool keepTextHistory = false;
    std::vector<std::string> textHistory;
    tk::Bounds bounds;
    tk::FontRequest font;
    int dpi;
    bool visible = false;
    std::vector<Window*> children;  // in z-order, which is the tab order
};

// The fake window behind a control (null before its handle exists).
inline Window* WindowOf(const tk::TControl* control)
{
    return static_cast<Window*>(control->Native());
}

}  // namespace fake
