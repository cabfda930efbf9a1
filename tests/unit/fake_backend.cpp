#include "fake_backend.h"

#include <algorithm>
#include <chrono>

#include "toolkit/sysutils.h"

namespace fake {

namespace {

class Thread final : public tk::OsThread {
public:
    Thread(void (*entry)(void*), void* argument, std::uint32_t id, std::vector<int>& priorities, int& resumesToRefuse,
           std::function<void()> beforeEntry)
        : priorities_(priorities), resumesToRefuse_(resumesToRefuse), id_(id)
    {
        // The start gate outlives this object: a thread that is never resumed (its Resume was
        // refused) waits at it for good, as a suspended system thread would.
        thread_ = std::thread([gate = gate_, entry, argument, beforeEntry = std::move(beforeEntry)] {
            {
                std::unique_lock guard(gate->lock);
                gate->changed.wait(guard, [&] { return gate->resumed; });
            }
            if (beforeEntry) beforeEntry();
            entry(argument);
            // `this` may be gone once the entry returned (a thread that frees itself).
        });
    }
    ~Thread() override
    {
        if (thread_.joinable()) thread_.detach();
    }
    void Resume() override
    {
        if (resumesToRefuse_ > 0) {
            --resumesToRefuse_;
            throw tk::EThread("Thread error: Access is denied");
        }
        std::lock_guard guard(gate_->lock);
        gate_->resumed = true;
        gate_->changed.notify_all();
    }
    void SetPriority(int value) override { priorities_.push_back(value); }
    void Wait() override
    {
        if (thread_.joinable()) thread_.join();
    }
    std::uint32_t Id() const override { return id_; }

private:
    std::vector<int>& priorities_;
    int& resumesToRefuse_;
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool resumed = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::uint32_t id_;
    std::thread thread_;
};

}  // namespace

Backend::Backend()
{
    tk::SetBackend(this);
}

Backend::~Backend()
{
    tk::SetBackend(nullptr);
}

void Backend::Initialize(tk::LoopEvents& events)
{
    events_ = &events;
    mainThread_.store(std::this_thread::get_id(), std::memory_order_release);
}

std::unique_ptr<tk::NativeWindow> Backend::CreateNativeWindow(const tk::WindowParams& params)
{
    return std::make_unique<Window>(*this, params);
}

bool Backend::TakeMessage(Message& message, bool timers)
{
    std::lock_guard guard(lock_);
    newSinceLook_ = false;
    const auto now = std::chrono::steady_clock::now();
    const auto next = std::find_if(queue_.begin(), queue_.end(),
                                   [&](const Message& m) { return !m.timer || (timers && m.due <= now); });
    if (next == queue_.end()) return false;
    message = std::move(*next);
    queue_.erase(next);
    return true;
}

void Backend::Deliver(Message& message, bool ownLoop)
{
    if (message.wakeUp) {
        if (events_) events_->MainThreadWoken(ownLoop);
        return;
    }
    // The edge of a platform callback: nothing but Halted crosses it.
    try {
        InCallback(message.run);
    } catch (const Halted&) {
        throw;
    } catch (...) {
        if (events_) events_->CallbackFailed(std::current_exception());
    }
}

void Backend::InCallback(const std::function<void()>& code)
{
    struct Scope {
        tk::LoopEvents* events;
        explicit Scope(tk::LoopEvents* e) : events(e)
        {
            if (events) events->CallbackEntered();
        }
        ~Scope()
        {
            if (events) events->CallbackLeft();
        }
    } scope(events_);
    code();
}

bool Backend::ProcessMessage(bool timers)
{
    if (!timers) ++looksWithoutTimers;
    if (timers && paintedSinceLook_) ++busyTimerLooks;
    paintedSinceLook_ = false;
    lastLookLeftTimers_ = !timers;
    Message message;
    if (!TakeMessage(message, timers)) return false;
    Deliver(message, true);
    return true;
}

void Backend::RunForeignLoop(const std::function<bool()>& until)
{
    ++foreignLoops;
    while (!until()) {
        Message message;
        if (TakeMessage(message)) {
            Deliver(message, false);
            continue;
        }
        std::unique_lock guard(lock_);
        arrived_.wait_for(guard, std::chrono::milliseconds(50), [this] { return newSinceLook_ || !queue_.empty(); });
    }
}

void Backend::WaitMessage()
{
    if (lastLookLeftTimers_) ++sleepsRightAfterTimersLeft;
    std::unique_lock guard(lock_);
    ++sleeps;
    arrived_.wait(guard, [this] { return newSinceLook_ || !queue_.empty(); });
    newSinceLook_ = false;
}

void Backend::Post(std::function<void()> message)
{
    Enqueue({std::move(message), false});
}

void Backend::PostTimer(std::function<void()> message, std::chrono::milliseconds after)
{
    Enqueue({std::move(message), false, true, std::chrono::steady_clock::now() + after});
}

void Backend::Enqueue(Message message)
{
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(message));
    newSinceLook_ = true;
    arrived_.notify_all();
}

bool Backend::Wake(bool later)
{
    if (beforeWakeUp) beforeWakeUp();
    {
        std::lock_guard guard(lock_);
        ++(later ? laterWakeUps : wakeUps);
        if (refuseWakeUp && refuseWakeUp(later)) {
            ++refusedWakeUps;
            return false;
        }
        if (wakeUpsToDrop > 0) {
            --wakeUpsToDrop;
            ++droppedWakeUps;
            return true;
        }
    }
    Enqueue({nullptr, true});
    return true;
}

bool Backend::WakeMainThread()
{
    return Wake(false);
}

bool Backend::WakeMainThreadLater()
{
    return Wake(true);
}

int Backend::WakeUps()
{
    std::lock_guard guard(lock_);
    return wakeUps;
}

int Backend::RefusedWakeUps()
{
    std::lock_guard guard(lock_);
    return refusedWakeUps;
}

bool Backend::Attached()
{
    return events_ != nullptr;
}

std::unique_ptr<tk::OsThread> Backend::CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument)
{
    if (threadsToRefuse > 0) {
        --threadsToRefuse;
        throw tk::EThread(tk::FormatS("Thread creation error: %s", {"Not enough memory"}));
    }
    stackSizes.push_back(stackSize);
    threadArguments.push_back(argument);
    static std::uint32_t nextId = 1000;
    return std::make_unique<Thread>(entry, argument, nextId++, priorities, resumesToRefuse, beforeEntry);
}

bool Backend::IsMainThread() const
{
    return std::this_thread::get_id() == mainThread_.load(std::memory_order_acquire);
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

tk::MessageBoxResult Backend::ShowErrorBox(std::string_view caption, std::string_view text)
{
    errorBoxes.push_back({std::string(caption), std::string(text)});
    if (errorBoxOpenUntil) RunForeignLoop(errorBoxOpenUntil);
    return errorBoxAnswer;
}

void Backend::Halt(int exitCode)
{
    throw Halted{exitCode};
}

Window* Backend::FindWindow(std::string_view text) const
{
    for (Window* window : windows)
        if (window->text == text) return window;
    return nullptr;
}

// --- Window ---------------------------------------------------------------------------------

Window::Window(Backend& owner, const tk::WindowParams& p)
    : backend(owner), params(p), text(p.text), bounds(p.bounds), dpi(p.dpi)
{
    backend.windows.push_back(this);
    if (auto* parent = static_cast<Window*>(params.parent)) {
        parent->children.push_back(this);
        dpi = parent->dpi;  // a child is at its parent's DPI
    } else if (backend.formsShownAtDpi) {
        dpi = *backend.formsShownAtDpi;
    }
}

Window::~Window()
{
    std::erase(backend.windows, this);
    if (auto* parent = static_cast<Window*>(params.parent)) {
        std::erase(parent->children, this);
        backend.InCallback([] {});  // like the platform's, the parent hears of it: a callback
    }
    for (Window* child : children) child->params.parent = nullptr;
}

void Window::ChangeDpi(int newDpi, const tk::Bounds& suggested)
{
    const auto setDpi = [newDpi](Window& window, const auto& self) -> void {
        window.dpi = newDpi;
        for (Window* child : window.children) self(*child, self);
    };
    setDpi(*this, setDpi);
    backend.InCallback([&] { params.events->NativeDpiChanged(newDpi, suggested); });
}

void Window::PlaceAfter(tk::NativeWindow* previous)
{
    auto* parent = static_cast<Window*>(params.parent);
    if (!parent) return;
    auto& siblings = parent->children;
    std::erase(siblings, this);
    const auto at = previous ? std::find(siblings.begin(), siblings.end(), previous) + 1 : siblings.begin();
    siblings.insert(at, this);
}

}  // namespace fake
