// A recording fake of the platform back end, for unit tests of the portable core: the null back
// end (its windows are records, its loop a queue of closures served on the test's main thread, its
// threads real host threads, so the hand-over is exercised for real) with what the tests record
// and the faults they switch on.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/controls.h"
#include "toolkit/null/null_backend.h"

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

// The null back end (toolkit/null) with a recorder between it and the application, and faults
// of the platform's that tests switch on: wake-ups refused, dropped or held up, threads refused.
class Backend final : public tk::null::Backend, private tk::LoopEvents {
public:
    Backend();   // installs itself
    ~Backend() override;  // uninstalls itself

    // --- tk::Backend, where the fake records or fails ---
    void Initialize(tk::LoopEvents& events) override;
    void Detach() override;
    std::unique_ptr<tk::NativeWindow> CreateNativeWindow(const tk::WindowParams& params) override;
    bool Wake() override;
    bool WakeLater() override;
    std::unique_ptr<tk::OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument) override;
    tk::MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text) override;
    [[noreturn]] void Halt(int exitCode) override;

    // --- what tests arrange ---
    // Post and PostTimer (the null back end's) queue input and timers.
    // A modal loop that is not the application's own, as a box or a window being moved runs
    // inside a callback: delivers messages (and wake-ups, as such a loop does) until `until`.
    void RunForeignLoop(const std::function<bool()>& until);
    // Runs `code` as the platform runs the application's callbacks (a window's, a message's).
    void InCallback(const std::function<void()>& code);
    // When set, new forms get this DPI whatever they were made for, as a form that the system
    // put on a screen of another DPI than the one asked about.
    std::optional<int> formsShownAtDpi;
    tk::MessageBoxResult errorBoxAnswer = tk::MessageBoxResult::Ok;
    // When set, the error box stays open, running its modal loop, until this holds.
    std::function<bool()> errorBoxOpenUntil;
    int threadsToRefuse = 0;  // that many CreateThread calls fail as the system would
    // When set, asked (under the fake's lock, from any thread) before every wake-up is posted; true
    // refuses it, as a full message queue would. `later`: a WakeLater.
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
    std::vector<tk::TThreadPriority> priorities;
    // What each created thread was given to run with: the library passes its thread object, so a
    // test can reach workers that the program itself forgets.
    std::vector<void*> threadArguments;
    int wakeUps = 0;  // Wake calls (guarded by the fake's lock while threads run)
    int WakeUps();
    int laterWakeUps = 0;  // WakeLater calls (main thread)
    int refusedWakeUps = 0;  // wake-ups of either kind that refuseWakeUp refused (guarded as wakeUps)
    int RefusedWakeUps();
    int sleeps = 0;  // the loop's sleeps: AboutToSleep agreed (guarded as wakeUps)
    bool Attached();  // whether an application object hears the platform's events
    int foreignLoops = 0;

    Window* FindWindow(std::string_view text) const;

private:
    friend class Window;
    template <class Deliver>
    bool Faulty(bool later, Deliver deliver);
    // --- tk::LoopEvents: what the null back end tells, passed on to the application ---
    void MainThreadWoken(bool inOwnLoop) override { application_->MainThreadWoken(inOwnLoop); }
    bool EndPassNow() override { return application_->EndPassNow(); }
    bool PassEnded(const std::function<void()>& showServed) override { return application_->PassEnded(showServed); }
    bool AboutToSleep() override;
    void Woke() override { application_->Woke(); }
    void CallbackEntered() override { application_->CallbackEntered(); }
    void CallbackLeft() override { application_->CallbackLeft(); }
    void CallbackFailed(std::exception_ptr error) override { application_->CallbackFailed(std::move(error)); }
    // Nothing but Halted crosses the edge of a platform callback.
    void FailedAtEdge(std::exception_ptr error) override;

    tk::LoopEvents* application_ = nullptr;
    std::mutex lock_;
};

// A null window that records what the program wrote, and acts for the user.
class Window final : public tk::null::Window {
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
    void PlaceAfter(tk::NativeWindow* previous) override;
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
    int textWrites = 0;
    // Off by default: when on, every text the program writes is kept, in order.
    bool keepTextHistory = false;
    std::vector<std::string> textHistory;
    std::vector<Window*> children;  // in z-order, which is the tab order
};

// The fake window behind a control (null before its handle exists).
inline Window* WindowOf(const tk::TControl* control)
{
    return static_cast<Window*>(control->Native());
}

}  // namespace fake
