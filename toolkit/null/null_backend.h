// The null back end: the platform interface (backend.h) with nothing to show. Windows keep their
// text, place and font in memory; the event loop is a queue of closures that stand for input and
// timers, and a pump that sleeps on a word (sync.h) until something is queued or Wake is called;
// threads are the host's; resources come from a table given to it. It is the host build's platform
// back end, and what the unit tests' fake builds on: the whole contract, so that the portable core
// runs on it as it runs on a real platform.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/sync.h"

namespace tk::null {

// A native window with nothing to show: what the library gave it, kept.
class Window : public NativeWindow {
public:
    explicit Window(const WindowParams& p) : params(p), text(p.text), bounds(p.bounds), dpi(p.dpi) {}

    void SetText(std::string_view utf8) override { text = utf8; }
    std::string Text() const override { return text; }
    void SetBounds(const Bounds& b) override { bounds = b; }
    void SetFont(const FontRequest& f) override { font = f; }
    void Show() override { visible = true; }
    void Hide() override { visible = false; }
    void PlaceAfter(NativeWindow* /*previous*/) override {}
    int Dpi() const override { return dpi; }

    WindowParams params;
    std::string text;
    Bounds bounds;
    FontRequest font;
    int dpi;
    bool visible = false;
};

class Backend : public tk::Backend {
public:
    Backend() = default;
    ~Backend() override = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // --- tk::Backend ---
    void Initialize(LoopEvents& events) override;
    void Detach() override { events_ = nullptr; }
    std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params) override;
    int ScreenDpi(const Bounds& /*where*/) override { return screenDpi; }
    bool Pump(bool mayWait) override;
    bool Wake() override { return Enqueue({nullptr, Kind::WakeUp}); }
    bool WakeLater() override { return Enqueue({nullptr, Kind::WakeUpLater}); }
    std::unique_ptr<OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument) override;
    bool IsMainThread() const override;
    std::optional<std::span<const std::byte>> ResourceData(std::string_view name) override;
    std::string ExecutableName() override { return executableName; }
    // Nothing to show: the box is written to the standard error, and answered at once.
    MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text) override;
    [[noreturn]] void Halt(int exitCode) override;

    // --- its input, and its table of resources ---
    // Any thread: queues `message` as input arriving, to be run as a callback by the next pass.
    void Post(std::function<void()> message);
    // The same as a timer's message, due `after` from now: taken when due, after the input
    // queued before it.
    void PostTimer(std::function<void()> message, std::chrono::milliseconds after);
    // Main thread: a loop that is not the application's own, as a box or a window being moved
    // runs inside a callback: dispatches messages (the wake-ups among them, as such a loop does)
    // until `until` holds, looked at after each message and every 50 ms.
    void RunModalLoop(const std::function<bool()>& until);
    void AddResource(std::string name, std::vector<std::byte> data);
    std::string executableName = "program";
    int screenDpi = kDesignDpi;

protected:
    // The application object listening, if any.
    LoopEvents* Events() const { return events_; }
    // An exception caught at the edge of a callback: by default handed to the application.
    virtual void FailedAtEdge(std::exception_ptr error) { ReportCallbackFailure(events_, std::move(error)); }

private:
    enum class Kind { Input, Timer, WakeUp, WakeUpLater };
    struct Message {
        std::function<void()> run;
        Kind kind = Kind::Input;
        std::chrono::steady_clock::time_point due{};
    };
    // Any thread; false before Initialize for a wake-up (there is no loop to wake yet).
    bool Enqueue(Message message);
    // The next message in the platform's order: input, wake-ups and due timers as they were
    // queued, except that a later wake-up waits while input is pending.
    bool Take(Message& message);
    // Runs it; true when it was a message of the pass (not a wake-up).
    bool Dispatch(Message& message, bool ownLoop);
    // Sleeps until something is queued (or a timer falls due), at most `longest` when set.
    void Sleep(std::optional<std::chrono::microseconds> longest);

    LoopEvents* events_ = nullptr;
    std::atomic<std::thread::id> mainThread_{};  // none before Initialize
    sys::Mutex lock_;
    std::deque<Message> queue_;                // guarded by lock_
    std::atomic<std::uint32_t> queued_{0};     // bumped for every message queued: the pump sleeps on it
    std::map<std::string, std::vector<std::byte>, std::less<>> resources_;
};

}  // namespace tk::null
