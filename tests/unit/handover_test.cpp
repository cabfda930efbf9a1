// The hand-over where the system refuses a wake-up, and where a step runs a loop of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "handover_fixture.h"
#include "toolkit/stdctrls.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A worker that hands over `steps` steps with a pause before each, as one whose next value takes
// a while: between them the main thread goes to sleep, and each step needs a posted wake-up.
class SpacedThread : public tk::TThread {
public:
    using TThread::TThread;
    static inline int steps = 5;
    static inline milliseconds pause{20};
    std::atomic<int> ran{0};

protected:
    void Execute() override
    {
        for (int i = 0; i < steps; ++i) {
            std::this_thread::sleep_for(pause);
            Synchronize(&SpacedThread::Step);
        }
    }

private:
    void Step() { ++ran; }
};

// Every way a refused wake-up can come: once, for a while, and until the loop has slept (the
// post is refused while the main thread is away in a callback; it then goes to sleep).
struct Refusal {
    const char* name;
    std::function<std::function<bool(bool)>(fake::Backend&)> make;
    bool busyCallbackFirst;
};

// Named, not dumped as bytes, in the test list.
void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

class RefusedWakeUp : public HandOverTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedWakeUp, EveryStepStillRuns)
{
    backend.refuseWakeUp = GetParam().make(backend);
    if (GetParam().busyCallbackFirst) {
        // The first step is handed over while the main thread is in a long callback.
        backend.Post([] { std::this_thread::sleep_for(milliseconds(60)); });
    }
    std::unique_ptr<SpacedThread> worker(tk::TThread::Create<SpacedThread>(false));
    RunLoopUntil(application, [&] { return worker->ran == SpacedThread::steps; });
    worker->WaitFor();
    EXPECT_GT(backend.RefusedWakeUps(), 0) << "the case refused no wake-up";
    EXPECT_GT(backend.WakeUps(), backend.RefusedWakeUps()) << "no wake-up was tried again";
}

INSTANTIATE_TEST_SUITE_P(
    HandOver, RefusedWakeUp,
    ::testing::Values(
        Refusal{"Once", [](fake::Backend&) { return [n = 0](bool) mutable { return n++ == 0; }; }, false},
        Refusal{"ForAWhile",
                [](fake::Backend&) {
                    const Clock::time_point until = Clock::now() + milliseconds(150);
                    return [until](bool) { return Clock::now() < until; };
                },
                false},
        Refusal{"UntilTheLoopHasSlept",
                [](fake::Backend& backend) {
                    return [&backend, asleepBefore = backend.sleeps](bool) { return backend.sleeps == asleepBefore; };
                },
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside a modal loop that is not the application's (the error box), the wake-ups and the later
// wake-ups it asks for are refused for a while: counting still goes on until the box closes.
TEST_F(HandOverTest, CountingGoesOnBehindTheBoxWhileWakeUpsAreRefused)
{
    std::vector<std::pair<CountingThread*, int>> seen;
    CountingThread::limit = 1 << 30;  // until told to stop
    CountingThread::seen = &seen;
    std::unique_ptr<CountingThread> worker(tk::TThread::Create<CountingThread>(false));
    RunLoopUntil(application, [&] { return seen.size() >= 10; });
    {
        std::lock_guard guard(backend.Lock());
        const Clock::time_point until = Clock::now() + milliseconds(200);
        backend.refuseWakeUp = [until](bool) { return Clock::now() < until; };
    }
    const Clock::time_point opened = Clock::now();
    std::size_t seenWhenOpened = seen.size();
    backend.errorBoxOpenUntil = [&] {
        return Clock::now() - opened > milliseconds(300) && seen.size() >= seenWhenOpened + 2000;
    };
    application.HandleException(std::make_exception_ptr(tk::Exception("the display is sulking")));
    StopCounting(*worker);
    EXPECT_GT(backend.RefusedWakeUps(), 0);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].second, static_cast<int>(i) + 1);
}

// --- Steps that run a loop of their own -----------------------------------------------------------

// Workers each handing over `count` steps that record which worker they belong to and which of
// its steps they are; the first step of the worker marked `pumps` runs `during` before it returns.
class OrderedThread : public tk::TThread {
public:
    OrderedThread(Key key, bool suspended, std::size_t stack, int name, bool pumps = false)
        : TThread(key, suspended, stack), name_(name), pumps_(pumps)
    {
    }
    static inline int count = 0;
    static inline std::function<void()> during;
    static inline std::vector<std::pair<int, int>>* started = nullptr;  // (worker, step)

protected:
    void Execute() override
    {
        for (step_ = 0; step_ < count; ++step_) Synchronize(&OrderedThread::Step);
    }

private:
    void Step()
    {
        started->emplace_back(name_, step_);
        if (pumps_ && step_ == 0) during();
    }
    int name_;
    bool pumps_;
    int step_ = 0;
};

// Starts a worker and waits until its first step waits in the queue, so that the queue holds
// the workers' first steps in the order they were started.
std::unique_ptr<OrderedThread> StartQueued(int name, bool pumps = false)
{
    const std::size_t before = tk::QueuedHandOvers();
    std::unique_ptr<OrderedThread> worker(tk::TThread::Create<OrderedThread>(false, tk::DefaultStackSize, name, pumps));
    while (tk::QueuedHandOvers() == before) std::this_thread::yield();
    return worker;
}

// A step that pumps messages lets the other workers' steps run meanwhile: those already queued
// first, in the order they were queued, and every worker's steps in its own order.
TEST_F(HandOverTest, AStepThatPumpsMessagesKeepsQueueOrder)
{
    std::vector<std::pair<int, int>> started;
    OrderedThread::started = &started;
    OrderedThread::count = 300;
    std::size_t ranWhilePumping = 0;
    OrderedThread::during = [&] {
        const std::size_t before = started.size();
        for (int i = 0; i < 30; ++i) {
            application.ProcessMessages();
            std::this_thread::sleep_for(milliseconds(1));
        }
        ranWhilePumping = started.size() - before;
    };
    std::vector<std::unique_ptr<OrderedThread>> workers;
    workers.push_back(StartQueued(0, true));  // its first step is the pumping one
    for (int name = 1; name <= 3; ++name) workers.push_back(StartQueued(name));
    RunLoopUntil(application, [&] { return started.size() == std::size_t{4} * 300; });
    EXPECT_GT(ranWhilePumping, 0u) << "no other step ran while one pumped messages";
    ASSERT_GE(started.size(), 4u);
    for (int name = 0; name < 4; ++name)
        EXPECT_EQ(started[static_cast<std::size_t>(name)], std::make_pair(name, 0)) << "the queue's first steps";
    std::vector<int> next(4, 0);
    for (const auto& [name, step] : started) EXPECT_EQ(step, next[static_cast<std::size_t>(name)]++);
}

// A step that opens the error box: the other workers go on counting behind it.
TEST_F(HandOverTest, AStepThatOpensTheBoxLetsTheOthersRun)
{
    std::vector<std::pair<CountingThread*, int>> seen;
    CountingThread::limit = 1 << 30;  // until told to stop
    CountingThread::seen = &seen;
    std::vector<std::pair<int, int>> started;
    OrderedThread::started = &started;
    OrderedThread::count = 1;
    bool boxClosed = false;
    OrderedThread::during = [&] {
        const std::size_t before = seen.size();
        backend.errorBoxOpenUntil = [&seen, before] { return seen.size() >= before + 2000; };
        application.HandleException(std::make_exception_ptr(tk::Exception("a step that asks")));
        boxClosed = true;
    };
    std::unique_ptr<CountingThread> counter(tk::TThread::Create<CountingThread>(false));
    RunLoopUntil(application, [&] { return seen.size() >= 10; });
    std::unique_ptr<OrderedThread> asker(tk::TThread::Create<OrderedThread>(false, tk::DefaultStackSize, 0, true));
    RunLoopUntil(application, [&] { return boxClosed; });  // a hang here: nothing counted behind the box
    asker->WaitFor();
    StopCounting(*counter);
    EXPECT_EQ(backend.errorBoxes.size(), 1u);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].second, static_cast<int>(i) + 1);
}

// --- The end ----------------------------------------------------------------------------------

// Releasing the application releases its windows first, which still call into it as they go
// (the parent hears of each child); after that nothing reaches it any more.
TEST(ApplicationEnd, NoCallbackReachesTheApplicationOnceItIsGone)
{
    fake::Backend backend;
    auto* application = new tk::TApplication(nullptr);
    application->Initialize();
    auto* form = new tk::TForm(application);
    auto* edit = new tk::TEdit(form);
    edit->SetParent(form);
    form->Show();
    ASSERT_TRUE(backend.Attached());
    delete application;
    EXPECT_FALSE(backend.Attached());
    backend.InCallback([] {});  // a late callback of the platform's reaches nobody
    tk::ReopenSynchronize();
}

}  // namespace
