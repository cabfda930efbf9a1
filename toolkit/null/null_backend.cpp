#include "toolkit/null/null_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "toolkit/sysutils.h"

namespace tk::null {

namespace {

using Clock = std::chrono::steady_clock;

// A host thread behind a start gate: created suspended as the interface asks. The gate outlives
// the object: a thread that is never resumed waits at it for good, as a suspended system thread
// would, and one whose object went away without a Resume ends without running.
class Thread final : public OsThread {
public:
    Thread(void (*entry)(void*), void* argument)
    {
        thread_ = std::thread([gate = gate_, entry, argument] {
            gate->opened.Wait();
            if (gate->run.load(std::memory_order_acquire)) entry(argument);
            // The object may be gone once the entry returned (a thread that frees itself).
        });
        id_ = static_cast<std::uint32_t>(std::hash<std::thread::id>{}(thread_.get_id()));
    }
    ~Thread() override
    {
        if (!resumed_) {
            gate_->run.store(false, std::memory_order_release);
            gate_->opened.Set();
        }
        if (thread_.joinable()) thread_.detach();
    }
    void Resume() override
    {
        resumed_ = true;
        gate_->opened.Set();
    }
    // The host's threads all run at its normal priority here: there is nothing to show, and
    // nothing for a level to change.
    void SetPriority(TThreadPriority /*priority*/) override {}
    void Wait() override
    {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }
    std::uint32_t Id() const override { return id_; }

private:
    struct Gate {
        sys::Signal opened;
        std::atomic<bool> run{true};
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    bool resumed_ = false;
    std::uint32_t id_ = 0;
    std::thread thread_;
};

}  // namespace

void Backend::Initialize(LoopEvents& events)
{
    events_ = &events;
    mainThread_.store(std::this_thread::get_id(), std::memory_order_release);
}

std::unique_ptr<NativeWindow> Backend::CreateNativeWindow(const WindowParams& params)
{
    return std::make_unique<Window>(params);
}

bool Backend::IsMainThread() const
{
    return std::this_thread::get_id() == mainThread_.load(std::memory_order_acquire);
}

bool Backend::Enqueue(Message message)
{
    const bool wakeUp = message.kind == Kind::WakeUp || message.kind == Kind::WakeUpLater;
    if (wakeUp && mainThread_.load(std::memory_order_acquire) == std::thread::id{}) return false;
    {
        const std::lock_guard guard(lock_);
        queue_.push_back(std::move(message));
        queued_.fetch_add(1, std::memory_order_release);
    }
    sys::WakeAll(queued_);
    return true;
}

void Backend::Post(std::function<void()> message)
{
    Enqueue({std::move(message), Kind::Input});
}

void Backend::PostTimer(std::function<void()> message, std::chrono::milliseconds after)
{
    Enqueue({std::move(message), Kind::Timer, Clock::now() + after});
}

bool Backend::Take(Message& message)
{
    const std::lock_guard guard(lock_);
    const auto now = Clock::now();
    const bool inputPending =
        std::any_of(queue_.begin(), queue_.end(), [](const Message& m) { return m.kind == Kind::Input; });
    const auto next = std::find_if(queue_.begin(), queue_.end(), [&](const Message& m) {
        switch (m.kind) {
        case Kind::Input:
        case Kind::WakeUp: return true;
        case Kind::WakeUpLater: return !inputPending;
        case Kind::Timer: return m.due <= now;
        }
        return false;
    });
    if (next == queue_.end()) return false;
    message = std::move(*next);
    queue_.erase(next);
    return true;
}

bool Backend::Dispatch(Message& message, bool ownLoop)
{
    if (message.kind == Kind::WakeUp || message.kind == Kind::WakeUpLater) {
        // Dispatched by another loop, the wake-up is a callback of that loop's.
        try {
            if (ownLoop) {
                if (events_) events_->MainThreadWoken(true);
            } else {
                const CallbackScope inAnotherLoop(events_);
                if (events_) events_->MainThreadWoken(false);
            }
        } catch (...) {
            FailedAtEdge(std::current_exception());
        }
        return false;
    }
    try {
        const CallbackScope callback(events_);
        message.run();
    } catch (...) {
        FailedAtEdge(std::current_exception());
    }
    return true;
}

void Backend::Sleep(std::optional<std::chrono::microseconds> longest)
{
    std::uint32_t seen = 0;
    std::optional<Clock::time_point> until;
    {
        const std::lock_guard guard(lock_);
        seen = queued_.load(std::memory_order_acquire);
        const auto now = Clock::now();
        for (const Message& m : queue_) {
            if (m.kind != Kind::Timer) return;  // something to take already
            if (m.due <= now) return;
            until = until ? std::min(*until, m.due) : m.due;
        }
        if (longest) until = until ? std::min(*until, now + *longest) : now + *longest;
    }
    if (!until) {
        sys::WaitOnWord(queued_, seen);
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::microseconds>(*until - Clock::now()).count();
    if (left > 0) sys::WaitOnWordFor(queued_, seen, static_cast<std::uint32_t>(std::min<long long>(left, 0xFFFFFFFE)));
}

bool Backend::Pump(bool mayWait)
{
    bool handled = false;
    Message message;
    while (Take(message)) {
        if (!Dispatch(message, true)) continue;  // a wake-up is no message of the pass
        handled = true;
        if (!events_ || events_->EndPassNow()) break;
    }
    if (!events_) return handled;
    if (events_->PassEnded({})) return true;  // nothing to force: there is nothing to paint
    if (handled) return true;
    if (!mayWait || !events_->AboutToSleep()) return false;
    Sleep(std::nullopt);
    if (events_) events_->Woke();
    return true;  // what woke it waits for the next pass
}

void Backend::RunModalLoop(const std::function<bool()>& until)
{
    while (!until()) {
        Message message;
        if (Take(message))
            Dispatch(message, false);
        else
            Sleep(std::chrono::milliseconds(50));
    }
}

std::unique_ptr<OsThread> Backend::CreateThread(std::size_t /*stackSize*/, void (*entry)(void*), void* argument)
{
    try {
        return std::make_unique<Thread>(entry, argument);
    } catch (const std::system_error& error) {
        throw EThread(FormatS("Thread creation error: %s", {error.what()}));
    }
}

std::optional<std::span<const std::byte>> Backend::ResourceData(std::string_view name)
{
    const auto found = resources_.find(name);
    if (found == resources_.end()) return std::nullopt;
    return std::span<const std::byte>(found->second);
}

void Backend::AddResource(std::string name, std::vector<std::byte> data)
{
    resources_[std::move(name)] = std::move(data);
}

MessageBoxResult Backend::ShowErrorBox(std::string_view caption, std::string_view text)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return MessageBoxResult::Ok;
}

void Backend::Halt(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

}  // namespace tk::null

namespace tk {

Backend& PlatformBackend()
{
    // Never destroyed: threads still running while the process ends may reach it.
    static null::Backend* const backend = new null::Backend;
    return *backend;
}

}  // namespace tk
