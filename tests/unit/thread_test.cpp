// The thread class and the hand-over of work to the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_backend.h"
#include "handover_fixture.h"
#include "toolkit/forms.h"
#include "toolkit/handover.h"
#include "toolkit/handover_policy.h"
#include "toolkit/thread.h"

namespace {

TEST_F(HandOverTest, ManyWorkersEachDeliverEveryValueOnceInOrder)
{
    constexpr int kWorkers = 8;
    constexpr int kLimit = 3000;
    std::vector<std::pair<CountingThread*, int>> seen;
    CountingThread::limit = kLimit;
    CountingThread::seen = &seen;

    std::vector<std::unique_ptr<CountingThread>> workers;
    workers.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(tk::TThread::Create<CountingThread>(false));
    RunLoopUntil(application, [&] { return seen.size() == std::size_t{kWorkers} * kLimit; });
    for (auto& worker : workers) worker->WaitFor();

    std::map<CountingThread*, int> last;
    for (const auto& [worker, value] : seen) {
        ASSERT_EQ(value, last[worker] + 1) << "a value was skipped, repeated or out of order";
        last[worker] = value;
    }
    ASSERT_EQ(last.size(), static_cast<std::size_t>(kWorkers));
    for (const auto& [worker, value] : last) EXPECT_EQ(value, kLimit);
    for (auto& worker : workers) {
        EXPECT_TRUE(worker->Finished());
        EXPECT_FALSE(worker->FatalException());
    }
}

// Items from several workers interleave: the main thread serves whatever is queued, one worker
// never monopolises the display.
TEST_F(HandOverTest, WorkersCountingAtOnceInterleave)
{
    // Long enough that neither worker can get through its whole count while the other waits to
    // be scheduled, even on a machine crowded with other tests.
    std::vector<std::pair<CountingThread*, int>> seen;
    CountingThread::limit = 20000;
    CountingThread::seen = &seen;
    std::unique_ptr<CountingThread> a(tk::TThread::Create<CountingThread>(false));
    std::unique_ptr<CountingThread> b(tk::TThread::Create<CountingThread>(false));
    RunLoopUntil(application, [&] { return seen.size() == 40000; });
    int switches = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) switches += seen[i].first != seen[i - 1].first;
    EXPECT_GT(switches, 10);
}

class ThrowingHandOver : public tk::TThread {
public:
    using TThread::TThread;
    std::string caught;
    bool ranAfterThrow = false;
    int failures = 0;  // main thread only

protected:
    void Execute() override
    {
        try {
            Synchronize(&ThrowingHandOver::Fail);
        } catch (const tk::Exception& e) {
            caught = e.Message();
        }
        // An exception that escapes the body is kept with the object, not shown.
        Synchronize(&ThrowingHandOver::Fail);
        ranAfterThrow = true;
    }

private:
    void Fail()
    {
        ++failures;
        throw tk::EAbort("no display today");
    }
};

TEST_F(HandOverTest, ExceptionFromTheItemIsRaisedAgainInTheWaitingWorker)
{
    std::unique_ptr<ThrowingHandOver> worker(tk::TThread::Create<ThrowingHandOver>(false));
    // The loop waits for hand-overs; the worker's end posts nothing, so wait for that separately.
    RunLoopUntil(application, [&] { return worker->failures == 2; });
    worker->WaitFor();
    EXPECT_EQ(worker->caught, "no display today");
    EXPECT_FALSE(worker->ranAfterThrow);
    ASSERT_TRUE(worker->FatalException());
    EXPECT_THROW(std::rethrow_exception(worker->FatalException()), tk::EAbort);
    EXPECT_TRUE(backend.errorBoxes.empty()) << "a worker's exception is shown nowhere";
}

TEST_F(HandOverTest, CalledOnTheMainThreadItRunsAtOnce)
{
    bool ran = false;
    tk::SynchronizeCall([](void* context) { *static_cast<bool*>(context) = true; }, &ran);
    EXPECT_TRUE(ran);
    EXPECT_EQ(backend.WakeUps(), 0);
}

TEST_F(HandOverTest, AfterTheLoopEndedQueuedItemsAreDroppedAndTheirWorkersStayBlocked)
{
    std::vector<std::pair<CountingThread*, int>> seen;
    CountingThread::limit = 1 << 30;  // far more than gets served before the loop ends
    CountingThread::seen = &seen;
    // Never released: it stays blocked in its hand-over, as a worker does when the program ends.
    static std::vector<CountingThread*> blockedForever;
    auto* worker = tk::TThread::Create<CountingThread>(false);
    blockedForever.push_back(worker);
    RunLoopUntil(application, [&] { return seen.size() >= 10; });
    tk::CloseSynchronize();

    while (!application.Terminated() && backend.Pump(false)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t served = seen.size();
    EXPECT_FALSE(tk::CheckSynchronize()) << "nothing is served once closed";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.size(), served);
    EXPECT_FALSE(worker->Finished()) << "the worker ran on past an unserved hand-over";
}

// --- The main thread's other loops and its passes --------------------------------------------

// A modal loop that is not the application's own, run by a callback (as a window being moved
// runs one), keeps serving: the workers go on counting until it ends.
TEST_F(HandOverTest, CountingGoesOnWhileACallbackRunsAModalLoopOfItsOwn)
{
    std::vector<std::pair<CountingThread*, int>> seen;
    CountingThread::limit = 1 << 30;  // until told to stop
    CountingThread::seen = &seen;
    std::unique_ptr<CountingThread> worker(tk::TThread::Create<CountingThread>(false));
    // Counting in the application's own loop first: the worker's item is queued without a message
    // when the callback begins.
    RunLoopUntil(application, [&] { return seen.size() >= 100; });
    std::size_t seenWhenTheLoopBegan = 0;
    bool loopEnded = false;
    backend.Post([&] {
        seenWhenTheLoopBegan = seen.size();
        backend.RunForeignLoop([&] { return seen.size() >= seenWhenTheLoopBegan + 5000; });
        loopEnded = true;
    });
    RunLoopUntil(application, [&] { return loopEnded; });
    StopCounting(*worker);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].second, static_cast<int>(i) + 1);
}

// The application's error box is such a loop too, also where it opens outside any callback.
TEST_F(HandOverTest, CountingGoesOnWhileTheErrorBoxIsOpen)
{
    constexpr int kLimit = 3000;
    std::vector<std::pair<CountingThread*, int>> seen;
    CountingThread::limit = kLimit;
    CountingThread::seen = &seen;
    std::unique_ptr<CountingThread> worker(tk::TThread::Create<CountingThread>(false));
    RunLoopUntil(application, [&] { return seen.size() >= 10; });
    backend.errorBoxOpenUntil = [&] { return seen.size() == kLimit; };
    application.HandleException(std::make_exception_ptr(tk::Exception("the display is sulking")));
    worker->WaitFor();
    EXPECT_EQ(backend.errorBoxes.size(), 1u);
    EXPECT_EQ(backend.foreignLoops, 1);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kLimit));
}

// A worker whose every hand-over takes a while on the main thread.
class SlowItemThread : public tk::TThread {
public:
    using TThread::TThread;
    static inline std::atomic<int> served{0};
    static inline int limit = 0;

protected:
    void Execute() override
    {
        for (int i = 0; i < limit && !Terminated(); ++i) Synchronize(&SlowItemThread::Show);
    }

private:
    void Show()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++served;
    }
};

// However many workers wait, a burst serves for its slice and then lets the queue's other
// messages (input) in; what is left is served next. And messages that never let the queue run
// empty still leave the workers their turn.
TEST_F(HandOverTest, WithManyWorkersWaitingInputAndHandOversTakeTurns)
{
    constexpr int kWorkers = 60;
    SlowItemThread::limit = 4;
    SlowItemThread::served = 0;
    std::vector<std::unique_ptr<SlowItemThread>> workers;
    workers.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(tk::TThread::Create<SlowItemThread>(false));

    // Input that never stops: each message notes how many items ran since the one before.
    int most = 0;
    int previous = 0;
    int inputs = 0;
    std::function<void()> input = [&] {
        const int now = SlowItemThread::served.load();
        most = std::max(most, now - previous);
        previous = now;
        ++inputs;
        backend.Post(input);
    };
    backend.Post(input);
    RunLoopUntil(application, [&] { return SlowItemThread::served.load() == kWorkers * SlowItemThread::limit; });
    for (auto& worker : workers) worker->WaitFor();
    EXPECT_GT(inputs, 2);
    EXPECT_LT(most, kWorkers / 2) << "a pass served everything queued (" << most << " items of 1 ms) before input";
}

// While workers keep the loop busy, a program's timers still come, and the last one is taken
// before the loop sleeps. (When a platform's loop looks at its timers while busy is its own: the
// Windows loop's looks are counted in its own tests.)
TEST_F(HandOverTest, WhileWorkersCountTimersStillCome)
{
    SlowItemThread::limit = 300;  // 1 ms each: a dozen bursts
    SlowItemThread::served = 0;
    bool again = true;
    int ticks = 0;
    std::function<void()> tick = [&] {  // a timer every 10 ms, due at every end of a burst
        ++ticks;
        if (again) backend.PostTimer(tick, std::chrono::milliseconds(10));
    };
    backend.PostTimer(tick, std::chrono::milliseconds(0));
    std::unique_ptr<SlowItemThread> worker(tk::TThread::Create<SlowItemThread>(false));
    RunLoopUntil(application, [&] { return SlowItemThread::served.load() == SlowItemThread::limit; });
    worker->WaitFor();
    EXPECT_GE(ticks, 2);

    // The last timer is taken: the loop's sleep ends when it falls due.
    again = false;
    const int before = ticks;
    RunLoopUntil(application, [&] { return ticks > before; });
}

// A worker that takes a while between its two hand-overs, as a worker computing its next value:
// it goes on once `pause` opens.
class PausingThread : public tk::TThread {
public:
    using TThread::TThread;
    std::atomic<int> ran{0};
    Gate pause;

protected:
    void Execute() override
    {
        Synchronize(&PausingThread::Step);
        pause.Wait();
        Synchronize(&PausingThread::Step);
    }

private:
    void Step() { ++ran; }
};

// The wait for a worker's next hand-over counts from its last one, also across the end of a
// burst: a burst begun with nothing queued right after one ended waits for it (the loop would
// otherwise go to sleep, and the worker would have to post a wake-up message). Long after the
// last hand-over nobody is waited for.
TEST_F(HandOverTest, ABurstBegunRightAfterAHandOverWaitsForTheNextOne)
{
    using std::chrono::microseconds;
    std::unique_ptr<PausingThread> worker(tk::TThread::Create<PausingThread>(false));
    while (worker->ran == 0) tk::Serve(tk::ServeFor::Burst(microseconds{1000}, microseconds{0}));
    // Nothing is queued now. The worker hands over its next step once the burst sleeps for it.
    std::atomic<bool> burstEnded{false};
    std::thread resume([&] {
        const tk::WakeUp& wakeUp = tk::MainThreadWakeUp();
        while (!burstEnded && !wakeUp.Sleeping()) std::this_thread::yield();
        worker->pause.Open();
    });
    // (The burst ends at its slice's end, a second after it began, whatever comes after.)
    EXPECT_TRUE(tk::Serve(tk::ServeFor::Burst(microseconds{1'000'000}, microseconds{1'000'000})));
    burstEnded = true;
    resume.join();
    EXPECT_EQ(worker->ran, 2);
    worker->WaitFor();

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(tk::Serve(tk::ServeFor::Burst(microseconds{10'000'000}, microseconds{10'000})))
        << "waited although nothing was handed over for longer than the linger";
}

// A worker whose steps take as long as a table says; each Synchronize must return only once its
// step has run to the end, however the steps' lengths change from one to the next.
class TimedStepsThread : public tk::TThread {
public:
    using TThread::TThread;
    static inline std::vector<int> stepMicroseconds;
    std::atomic<int> returnedEarly{0};
    std::size_t stepsRun = 0;  // main thread

protected:
    void Execute() override
    {
        for (const int length : stepMicroseconds) {
            current_ = length;
            finished_ = false;
            Synchronize(&TimedStepsThread::Step);
            if (!finished_) ++returnedEarly;
        }
    }

private:
    void Step()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(current_);
        while (std::chrono::steady_clock::now() < until) {
        }
        finished_ = true;
        ++stepsRun;
    }
    int current_ = 0;
    std::atomic<bool> finished_{false};
};

TEST_F(HandOverTest, EveryWaitLastsUntilItsStepHasRunWhateverTheStepsBefore)
{
    std::vector<int>& steps = TimedStepsThread::stepMicroseconds;
    steps.clear();
    auto add = [&](int count, int length) { steps.insert(steps.end(), count, length); };
    add(200, 300);   // steady: the worker learns to expect them
    add(3, 20000);   // far longer all at once
    add(200, 300);   // steady again
    add(50, 5);      // far shorter
    add(20, 2000);   // and longer again
    for (int i = 0; i < 300; ++i) steps.push_back(i % 7 == 0 ? 1500 : 200);  // scattered
    std::unique_ptr<TimedStepsThread> worker(tk::TThread::Create<TimedStepsThread>(false));
    // The loop waits for hand-overs; the worker's end posts nothing, so wait for that separately.
    RunLoopUntil(application, [&] { return worker->stepsRun == steps.size(); });
    worker->WaitFor();
    EXPECT_EQ(worker->returnedEarly, 0);
}

// --- Construction, start and priority ---------------------------------------------------------

class SlowlyConstructed : public tk::TThread {
public:
    SlowlyConstructed(Key key, bool suspended, std::size_t stack) : TThread(key, suspended, stack)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer): set only once the slow part is done, on purpose
        ready = true;
    }
    bool ready = false;
    std::atomic<bool> sawReady{false};
    std::atomic<bool> ran{false};

protected:
    void Execute() override
    {
        sawReady = ready;
        ran = true;
    }
};

TEST_F(HandOverTest, NotSuspendedStartsOnlyOnceTheWholeConstructionHasFinished)
{
    std::unique_ptr<SlowlyConstructed> thread(tk::TThread::Create<SlowlyConstructed>(false, 65536));
    thread->WaitFor();
    EXPECT_TRUE(thread->ran);
    EXPECT_TRUE(thread->sawReady) << "the body ran before the derived constructor had finished";
    ASSERT_EQ(backend.stackSizes.size(), 1u);
    EXPECT_EQ(backend.stackSizes[0], 65536u);
}

TEST_F(HandOverTest, SuspendedRunsOnlyAfterStart)
{
    std::unique_ptr<SlowlyConstructed> thread(tk::TThread::Create<SlowlyConstructed>(true, tk::DefaultStackSize));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(thread->ran);
    thread->Start();
    thread->WaitFor();
    EXPECT_TRUE(thread->ran);
    EXPECT_THROW(thread->Start(), tk::EThread);
}

TEST_F(HandOverTest, ANeverStartedThreadIsReleasedWithoutRunningItsBody)
{
    static std::atomic<int> bodies{0};
    class Counted : public tk::TThread {
    public:
        using TThread::TThread;

    protected:
        void Execute() override { ++bodies; }
    };
    delete tk::TThread::Create<Counted>(true);  // must neither hang nor run the body
    EXPECT_EQ(bodies.load(), 0);
}

class FreesItself : public tk::TThread {
public:
    FreesItself(Key key, bool suspended, std::size_t stack, std::atomic<int>& alive)
        : TThread(key, suspended, stack), alive_(alive)
    {
        ++alive_;
    }
    ~FreesItself() override { --alive_; }

protected:
    void Execute() override {}

private:
    std::atomic<int>& alive_;
};

TEST_F(HandOverTest, FreeOnTerminateReleasesTheObjectWhenTheBodyEnds)
{
    std::atomic<int> alive{0};
    auto* thread = tk::TThread::Create<FreesItself>(true, 65536, alive);
    thread->FreeOnTerminate = true;
    thread->Start();
    while (alive.load() != 0) std::this_thread::yield();
    SUCCEED();
}

TEST_F(HandOverTest, CreationFailureRaisesEThreadAndStartsNothing)
{
    backend.threadsToRefuse = 1;
    try {
        tk::TThread::Create<SlowlyConstructed>(false, tk::DefaultStackSize);
        FAIL() << "no exception";
    } catch (const tk::EThread& e) {
        EXPECT_EQ(e.Message(), "Thread creation error: Not enough memory");
    }
    EXPECT_TRUE(backend.stackSizes.empty());
}

// Each level reaches the platform as itself (each back end maps it to its system's values, and
// its own tests check them), and the thread reports it back.
TEST(ThreadPriority, EachLevelReachesThePlatformAsItself)
{
    const tk::TThreadPriority levels[] = {tk::tpIdle,   tk::tpLowest,  tk::tpLower,       tk::tpNormal,
                                          tk::tpHigher, tk::tpHighest, tk::tpTimeCritical};
    fake::Backend backend;
    for (const tk::TThreadPriority level : levels) {
        std::unique_ptr<SlowlyConstructed> thread(tk::TThread::Create<SlowlyConstructed>(true, 65536));
        thread->SetPriority(level);
        EXPECT_EQ(thread->Priority(), level);
        ASSERT_FALSE(backend.priorities.empty());
        EXPECT_EQ(backend.priorities.back(), level) << "level " << level;
    }
}

}  // namespace
