/*
 * Sits between the null back end and the application: calls going down are recorded, refused or
 * dropped before they reach the null back end, and loop events coming up pass through this object
 * to the application. Initialize must come before the loop runs, because the forwarding needs the
 * application pointer. Wake-up counters and faults share one lock, since wake-ups may be posted
 * from any thread. Windows enter themselves in the back end's list and in their parent's, and
 * leave both when destroyed.
 */
#include "fake_backend.h"

#include <algorithm>
#include <chrono>

#include "toolkit/sysutils.h"

namespace fake {

namespace {

// The null back end's thread, with what the fake records and the faults it adds.
class Thread final : public tk::OsThread {
public:
    Thread(std::unique_ptr<tk::OsThread> real, std::vector<tk::TThreadPriority>& priorities, int& resumesToRefuse)
        : real_(std::move(real)), priorities_(priorities), resumesToRefuse_(resumesToRefuse)
    {
    }
    void Resume() override
    {
        // A refused call never reaches the real thread, so a later Resume can still start it: with
        // resumesToRefuse at 1, the first call throws and the second goes through.
        if (resumesToRefuse_ > 0) {
            --resumesToRefuse_;
            throw tk::EThread("Thread error: Access is denied");
        }
        real_->Resume();
    }
    void SetPriority(tk::TThreadPriority priority) override
    {
        priorities_.push_back(priority);
        real_->SetPriority(priority);
    }
    void Wait() override { real_->Wait(); }
    std::uint32_t Id() const override { return id_; }

private:
    std::unique_ptr<tk::OsThread> real_;
    // Refers to the back end's own vector, as resumesToRefuse_ does to its counter, so a Thread
    // must not be used after its Backend is gone.
    std::vector<tk::TThreadPriority>& priorities_;
    int& resumesToRefuse_;
    std::uint32_t id_ = NextId();

    static std::uint32_t NextId()
    {
        // Shared by the whole process and atomic, so ids do not repeat from one Backend to the
        // next.
        static std::atomic<std::uint32_t> next{1000};
        return next++;
    }
};

// What a thread held up before the library's entry starts with. Freed by the thread; one that is
// never resumed keeps it, as it keeps its stack.
struct HeldStart {
    std::function<void()> before;
    void (*entry)(void*);
    void* argument;

    static void Run(void* self)
    {
        const std::unique_ptr<HeldStart> start(static_cast<HeldStart*>(self));
        start->before();
        start->entry(start->argument);
    }
};

}  // namespace

Backend::Backend()
{
    executableName = "fixture";
    tk::SetBackend(this);
}

Backend::~Backend()
{
    tk::SetBackend(nullptr);
}

void Backend::Initialize(tk::LoopEvents& events)
{
    application_ = &events;
    // The null back end is given this object, not the application, as its listener; that is what
    // lets AboutToSleep and FailedAtEdge step in.
    tk::null::Backend::Initialize(*this);
}

void Backend::Detach()
{
    // Detached first, while application_ is still set: most of the forwarding overrides use it
    // without a null check.
    tk::null::Backend::Detach();
    application_ = nullptr;
}

std::unique_ptr<tk::NativeWindow> Backend::CreateNativeWindow(const tk::WindowParams& params)
{
    return std::make_unique<Window>(*this, params);
}

bool Backend::AboutToSleep()
{
    // The application is asked before lock_ is taken, because a Wake made from there takes the
    // same non-recursive lock.
    if (!application_->AboutToSleep()) return false;
    std::lock_guard guard(lock_);
    ++sleeps;
    return true;
}

void Backend::FailedAtEdge(std::exception_ptr error)
{
    // Rethrown only to learn its type: Halted leaves from here, anything else falls through with
    // `error` still holding it.
    try {
        std::rethrow_exception(error);
    } catch (const Halted&) {
        throw;
    } catch (...) {
    }
    // Straight to the application, so that a Halt in its handling (Cancel in the error box)
    // crosses too.
    if (application_) application_->CallbackFailed(std::move(error));
}

void Backend::InCallback(const std::function<void()>& code)
{
    const tk::CallbackScope scope(application_);
    code();
}

void Backend::RunForeignLoop(const std::function<bool()>& until)
{
    ++foreignLoops;
    RunModalLoop(until);
}

// A wake-up as the faults let it through: refused (false), dropped (true, and nothing comes) or
// on to the null back end (`deliver`).
template <class Deliver>
bool Backend::Faulty(bool later, Deliver deliver)
{
    if (beforeWakeUp) beforeWakeUp();
    {
        std::lock_guard guard(lock_);
        // Counted before any fault applies, and a refusal does not use up a drop. With
        // wakeUpsToDrop at 1, two accepted Wake calls give wakeUps 2 and droppedWakeUps 1, and one
        // is delivered.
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
    return deliver();
}

bool Backend::Wake()
{
    // The qualified name matters: a plain Wake() would come back here and recurse.
    return Faulty(false, [this] { return tk::null::Backend::Wake(); });
}

bool Backend::WakeLater()
{
    return Faulty(true, [this] { return tk::null::Backend::WakeLater(); });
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
    return application_ != nullptr;
}

std::unique_ptr<tk::OsThread> Backend::CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument)
{
    if (threadsToRefuse > 0) {
        --threadsToRefuse;
        throw tk::EThread(tk::FormatS("Thread creation error: %s", {"Not enough memory"}));
    }
    stackSizes.push_back(stackSize);
    // The caller's own argument is kept, even when a HeldStart is what the thread really receives.
    threadArguments.push_back(argument);
    std::unique_ptr<tk::OsThread> real;
    if (beforeEntry) {
        auto* start = new HeldStart{beforeEntry, entry, argument};
        try {
            real = tk::null::Backend::CreateThread(stackSize, &HeldStart::Run, start);
        } catch (...) {
            // Run frees the record once the thread runs; when creation throws, it is still owned
            // here.
            delete start;
            throw;
        }
    } else {
        real = tk::null::Backend::CreateThread(stackSize, entry, argument);
    }
    return std::make_unique<Thread>(std::move(real), priorities, resumesToRefuse);
}

tk::MessageBoxResult Backend::ShowErrorBox(std::string_view caption, std::string_view text)
{
    // Recorded before the loop, so errorBoxOpenUntil can already see the box; the answer is read
    // after it, so code served meanwhile can still choose it.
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

Window::Window(Backend& owner, const tk::WindowParams& p) : tk::null::Window(p), backend(owner)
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
        // Comes after both removals, so code run by the callback no longer finds this window in
        // the lists.
        backend.InCallback([] {});  // like the platform's, the parent hears of it: a callback
    }
    // Children may outlive their parent; without this their destructors would reach into a
    // destroyed window.
    for (Window* child : children) child->params.parent = nullptr;
}

void Window::ChangeDpi(int newDpi, const tk::Bounds& suggested)
{
    const auto setDpi = [newDpi](Window& window, const auto& self) -> void {
        window.dpi = newDpi;
        for (Window* child : window.children) self(*child, self);
    };
    // The whole tree has the new DPI before the form is told, so its handler sees no child at the
    // old one.
    setDpi(*this, setDpi);
    backend.InCallback([&] { params.events->NativeDpiChanged(newDpi, suggested); });
}

void Window::PlaceAfter(tk::NativeWindow* previous)
{
    auto* parent = static_cast<Window*>(params.parent);
    if (!parent) return;
    auto& siblings = parent->children;
    std::erase(siblings, this);
    // Searched after the erase, which shifts positions. For children A, B, C, placing C after A
    // leaves A, B, then inserts at index 1: A, C, B. A null `previous` means the front.
    const auto at = previous ? std::find(siblings.begin(), siblings.end(), previous) + 1 : siblings.begin();
    siblings.insert(at, this);
}

}  // namespace fake
