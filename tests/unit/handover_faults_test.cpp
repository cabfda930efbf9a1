// The ways a hand-over could stall or deadlock, each driven step by step through the fake back
// end: a step that opens a loop of its own, the main thread waiting for a worker, a thread waiting
// for itself, wake-ups that are refused, removed unseen or stalled on their way, and a thread that
// cannot be resumed. Every row ends (the watchdog fails a hang); no sleep decides anything.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_label.h"
#include "handover_fixture.h"

namespace {

// A worker that hands over `steps` steps, each running `step` (main thread), or without end.
class StepsThread : public tk::TThread {
public:
    StepsThread(Key key, bool suspended, std::size_t stack, int steps, std::function<void()> step = {})
        : TThread(key, suspended, stack), steps_(steps), step_(std::move(step))
    {
    }
    static constexpr int kEndless = -1;  // and it never looks at Terminated
    std::atomic<int> ran{0};
    std::string caught;  // what WaitFor on itself threw

    static StepsThread* Start(int steps, std::function<void()> step = {})
    {
        return tk::TThread::Create<StepsThread>(false, tk::DefaultStackSize, steps, std::move(step));
    }

protected:
    void Execute() override
    {
        for (int i = 0; steps_ == kEndless || i < steps_; ++i) Synchronize(&StepsThread::Step);
    }

private:
    void Step()
    {
        if (step_) step_();
        ++ran;
    }
    int steps_;
    std::function<void()> step_;
};

// Workers that count without end are never released: the row closes the queue and waits until
// the worker is parked, blocked for good in a dropped step, as the program's workers are when it
// ends. (Releasing one while its body still runs would let the body use the members of a derived
// object already destroyed.)
void LetGo(StepsThread* worker)
{
    tk::CloseSynchronize();
    EXPECT_THROW(worker->WaitFor(), tk::EThread) << "the worker did not park";
}

struct Fault {
    std::string label;
    std::function<void(fake::Backend&, tk::TApplication&)> run;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.label; }

class HandOverFault : public HandOverTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(HandOverFault, IsMended)
{
    GetParam().run(backend, application);
}

// A step that opens the system's own box (a modal loop the library knows nothing of): the other
// workers' steps are served inside it.
void StepOpensTheSystemsBox(fake::Backend& backend, tk::TApplication& application)
{
    StepsThread* counter = StepsThread::Start(StepsThread::kEndless);
    RunLoopUntil(application, [&] { return counter->ran >= 10; });
    bool boxClosed = false;
    std::unique_ptr<StepsThread> asker(StepsThread::Start(1, [&] {
        const int before = counter->ran;
        backend.RunForeignLoop([&] { return counter->ran >= before + 2000; });  // hangs if nothing runs
        boxClosed = true;
    }));
    RunLoopUntil(application, [&] { return boxClosed; });
    asker->WaitFor();
    EXPECT_EQ(backend.foreignLoops, 1);
    LetGo(counter);
}

// The main thread waits for a worker whose steps are still to be served: it serves them.
void WaitForServes(fake::Backend&, tk::TApplication&)
{
    std::unique_ptr<StepsThread> worker(StepsThread::Start(500));
    worker->WaitFor();  // no event loop runs
    EXPECT_EQ(worker->ran, 500);
}

// Releasing a started thread whose step waits in the queue: the step is its object's method, so
// it is given back unrun (the worker's Synchronize raises), and the release waits for nothing else.
void DeleteGivesTheStepBack(fake::Backend&, tk::TApplication&)
{
    std::atomic<bool> dying{false};
    std::atomic<int> ranWhileDying{0};
    auto* worker = StepsThread::Start(StepsThread::kEndless, [&] { ranWhileDying += dying ? 1 : 0; });
    while (tk::QueuedHandOvers() == 0) std::this_thread::yield();  // its first step waits
    dying = true;
    delete worker;  // no event loop runs: hangs if it waits for the step
    EXPECT_EQ(ranWhileDying, 0) << "a step of an object being destroyed ran";
    EXPECT_EQ(tk::QueuedHandOvers(), 0u);
}

// Once the loop has ended, a worker blocked in a dropped step is not waited for: WaitFor says so,
// and releasing the object lets the thread go.
void AfterTheEndNothingWaitsForAParkedWorker(fake::Backend&, tk::TApplication& application)
{
    std::unique_ptr<StepsThread> queued(StepsThread::Start(StepsThread::kEndless));
    RunLoopUntil(application, [&] { return queued->ran >= 10; });
    tk::CloseSynchronize();
    EXPECT_THROW(queued->WaitFor(), tk::EThread);
    queued.reset();  // hangs if it waits
    // One that hands over only after the end parks at once, and is let go all the same.
    std::unique_ptr<StepsThread> late(StepsThread::Start(1));
    EXPECT_THROW(late->WaitFor(), tk::EThread);
    late.reset();
}

// A thread whose body does something to its own thread and notes what EThread said.
class OnItself : public tk::TThread {
public:
    OnItself(Key key, bool suspended, std::size_t stack, void (*act)(OnItself&))
        : TThread(key, suspended, stack), act_(act)
    {
    }
    std::string caught;

    static std::string Caught(void (*act)(OnItself&))
    {
        std::unique_ptr<OnItself> thread(tk::TThread::Create<OnItself>(false, tk::DefaultStackSize, act));
        thread->WaitFor();
        return thread->caught;
    }

protected:
    void Execute() override
    {
        try {
            act_(*this);
        } catch (const tk::EThread& e) {
            caught = e.Message();
        }
    }

private:
    void (*act_)(OnItself&);
};

// A thread that waits for itself is told so, on every platform.
void WaitForOnItself(fake::Backend&, tk::TApplication&)
{
    EXPECT_EQ(OnItself::Caught([](OnItself& self) { self.WaitFor(); }), "A thread cannot wait for itself");
}

// The main thread goes away (into a foreign loop) with a step queued, and its own post is
// refused: the blocked worker's check posts instead.
void TheMainThreadsOwnPostRefused(fake::Backend& backend, tk::TApplication& application)
{
    backend.refuseWakeUp = [&backend](bool) { return backend.IsMainThread(); };
    StepsThread* worker = StepsThread::Start(StepsThread::kEndless);
    while (tk::QueuedHandOvers() == 0) std::this_thread::yield();  // queued before the callback
    bool done = false;
    backend.Post([&] {
        const int before = worker->ran;
        backend.RunForeignLoop([&] { return worker->ran >= before + 200; });
        done = true;
    });
    RunLoopUntil(application, [&] { return done; });
    EXPECT_GT(backend.RefusedWakeUps(), 0) << "the main thread posted nothing of its own";
    LetGo(worker);
}

// Inside a foreign loop a wake-up is removed unseen: its claim expires and a check posts again.
void AWakeUpRemovedUnseen(fake::Backend& backend, tk::TApplication& application)
{
    bool done = false;
    std::unique_ptr<StepsThread> worker;
    backend.Post([&] {
        {
            std::lock_guard guard(backend.Lock());
            backend.wakeUpsToDrop = 1;
        }
        worker.reset(StepsThread::Start(3));
        backend.RunForeignLoop([&] { return worker->ran == 3; });
        done = true;
    });
    RunLoopUntil(application, [&] { return done; });
    worker->WaitFor();
    std::lock_guard guard(backend.Lock());
    EXPECT_EQ(backend.droppedWakeUps, 1);
}

// Inside a foreign loop the worker that claimed the one wake-up stalls before it posts: another
// worker's check takes the expired claim over, and both steps run while the first still stalls.
void AClaimerThatStalls(fake::Backend& backend, tk::TApplication& application)
{
    Gate stalled;
    std::atomic<bool> first{true};
    backend.beforeWakeUp = [&] {
        if (first.exchange(false)) stalled.Wait();
    };
    bool done = false;
    std::unique_ptr<StepsThread> a;
    std::unique_ptr<StepsThread> b;
    backend.Post([&] {
        a.reset(StepsThread::Start(1));
        stalled.AwaitWaiter();
        b.reset(StepsThread::Start(1));
        backend.RunForeignLoop([&] { return a->ran == 1 && b->ran == 1; });
        done = true;
    });
    RunLoopUntil(application, [&] { return done; });
    stalled.Open();
    a->WaitFor();
    b->WaitFor();
    backend.beforeWakeUp = nullptr;
}

// The event loop ends while a worker is still posting its wake-up: the worker parks only once it
// is done with the platform, and the main thread's wait for it ends only then. (A test's back end
// is torn down right after; a worker still posting would write into it.)
void AWorkerStillPostingParksOnlyWhenDone(fake::Backend& backend, tk::TApplication& application)
{
    Gate posting;
    std::atomic<bool> first{true};
    backend.beforeWakeUp = [&] {
        if (first.exchange(false)) posting.Wait();
    };
    std::atomic<bool> waitEnded{false};
    int postsWhenParked = -1;
    bool done = false;
    backend.Post([&] {  // inside a callback the main thread is away: a worker posts
        std::unique_ptr<StepsThread> worker(StepsThread::Start(1));
        posting.AwaitWaiter();
        tk::CloseSynchronize();
        // Lets the post go on once the main thread sleeps in its wait for the worker.
        std::thread opener([&] {
            const tk::WakeUp& wakeUp = tk::MainThreadWakeUp();
            while (!waitEnded && !wakeUp.Sleeping()) std::this_thread::yield();
            posting.Open();
        });
        EXPECT_THROW(worker->WaitFor(), tk::EThread);
        postsWhenParked = backend.WakeUps();
        waitEnded = true;
        opener.join();
        EXPECT_EQ(worker->ran, 0);
        done = true;
    });
    RunLoopUntil(application, [&] { return done; });
    EXPECT_EQ(postsWhenParked, 1) << "the worker was taken as parked while it still posted";
    backend.beforeWakeUp = nullptr;
}

// The system refuses to resume a new thread: the error comes from Create, and releasing the
// half-made thread waits for nothing that cannot end.
void ResumeFails(fake::Backend& backend, int refusals)
{
    backend.resumesToRefuse = refusals;
    try {
        tk::TThread::Create<StepsThread>(false, tk::DefaultStackSize, 1, std::function<void()>{});
        ADD_FAILURE() << "no exception";
    } catch (const tk::EThread& e) {
        EXPECT_EQ(e.Message(), "Thread error: Access is denied");
    }
    EXPECT_EQ(backend.resumesToRefuse, 0);
}


// --- Releasing a thread, and waiting for one, from anywhere --------------------------------------

// A thread whose derived part says whether it is whole: its body checks that it runs on a whole
// object. (Before, a release could run the derived destructor first and the body after it, through
// the base class's table: "pure virtual method called".)
class WholeThread : public tk::TThread {
public:
    WholeThread(Key key, bool suspended, std::size_t stack, std::atomic<int>& bodies, std::atomic<int>& broken)
        : TThread(key, suspended, stack), bodies_(bodies), broken_(broken)
    {
    }
    ~WholeThread() override { whole_ = false; }

protected:
    void Execute() override
    {
        ++bodies_;
        if (!whole_) ++broken_;
    }

private:
    std::atomic<bool> whole_{true};
    std::atomic<int>& bodies_;
    std::atomic<int>& broken_;
};

// Released at once, again and again: every body that runs runs on a whole object.
void ReleasedAtOnce(fake::Backend&, tk::TApplication&)
{
    std::atomic<int> bodies{0};
    std::atomic<int> broken{0};
    for (int i = 0; i < 500; ++i)
        delete tk::TThread::Create<WholeThread>(false, tk::DefaultStackSize, bodies, broken);
    EXPECT_EQ(broken, 0) << "of " << bodies << " bodies that ran";
}

// Released after it was started but before the system let it begin its body: the body never runs.
// The system holds the thread until the release waits for it.
void ReleasedBeforeItsBodyBegan(fake::Backend& backend, tk::TApplication&)
{
    std::atomic<bool> released{false};
    backend.beforeEntry = [&] {
        const tk::WakeUp& wakeUp = tk::MainThreadWakeUp();
        while (!released && !wakeUp.Sleeping()) std::this_thread::yield();
    };
    std::atomic<int> bodies{0};
    std::atomic<int> broken{0};
    auto* thread = tk::TThread::Create<WholeThread>(false, tk::DefaultStackSize, bodies, broken);
    delete thread;  // on the main thread: sleeps on its word while it waits, which lets the thread go
    released = true;
    backend.beforeEntry = nullptr;
    EXPECT_EQ(bodies, 0);
}

// What a worker's wait for another thread ended with.
struct Waiter : public tk::TThread {
    Waiter(Key key, bool suspended, std::size_t stack, tk::TThread* other)
        : TThread(key, suspended, stack), other_(other)
    {
    }
    std::atomic<bool> waiting{false};
    std::string caught;  // EThread's message; "ended" when the wait ended with the other's end

protected:
    void Execute() override
    {
        waiting = true;
        try {
            other_->WaitFor();
            caught = "ended";
        } catch (const tk::EThread& e) {
            caught = e.Message();
        }
    }

private:
    tk::TThread* other_;
};

constexpr const char* kDroppedWait = "Cannot wait for a thread blocked in a hand-over that the ended event loop dropped";

// A worker waits for another that parks once the loop ends: it is told so, as the main thread is,
// and the main thread's release of the waiter ends.
void AWorkerWaitsForAParkedWorker(fake::Backend&, tk::TApplication& application)
{
    StepsThread* counter = StepsThread::Start(StepsThread::kEndless);
    RunLoopUntil(application, [&] { return counter->ran >= 10; });
    std::unique_ptr<Waiter> waiter(tk::TThread::Create<Waiter>(false, tk::DefaultStackSize, counter));
    while (!waiter->waiting) std::this_thread::yield();
    LetGo(counter);
    waiter->WaitFor();
    EXPECT_EQ(waiter->caught, kDroppedWait);
    waiter.reset();  // hung before: the waiter waited for the parked thread's end for good
    delete counter;
}

// The parked thread is released while a worker waits for it: neither the release nor the waiter
// hangs, and the waiter reads nothing of the object once it is gone (the sanitizer builds see to
// that).
void AParkedWorkerReleasedWhileAnotherWaits(fake::Backend&, tk::TApplication& application)
{
    StepsThread* counter = StepsThread::Start(StepsThread::kEndless);
    RunLoopUntil(application, [&] { return counter->ran >= 10; });
    std::unique_ptr<Waiter> waiter(tk::TThread::Create<Waiter>(false, tk::DefaultStackSize, counter));
    while (!waiter->waiting) std::this_thread::yield();
    tk::CloseSynchronize();
    delete counter;  // hung before on one platform, and freed what the waiter waited on on the other
    waiter->WaitFor();
    EXPECT_TRUE(waiter->caught == kDroppedWait || waiter->caught == "The thread's object was released while it was waited for")
        << waiter->caught;
}

// A worker waits for another that the main thread releases while it counts: the release stops it,
// and the wait ends with its end.
void AWorkerWaitsForOneBeingReleased(fake::Backend&, tk::TApplication& application)
{
    StepsThread* counter = StepsThread::Start(StepsThread::kEndless);
    RunLoopUntil(application, [&] { return counter->ran >= 10; });
    std::unique_ptr<Waiter> waiter(tk::TThread::Create<Waiter>(false, tk::DefaultStackSize, counter));
    while (!waiter->waiting) std::this_thread::yield();
    delete counter;
    waiter->WaitFor();
    EXPECT_EQ(waiter->caught, "ended");
}

// A step that releases its own thread, or waits for it, would wait for itself: it raises EThread
// there instead, and the window goes on. Also from the step of another thread that runs inside a
// loop such a step opened.
void AStepReleasesOrWaitsForItsOwnThread(fake::Backend& backend, tk::TApplication& application)
{
    std::vector<std::string> caught;
    auto note = [&](const std::function<void()>& code) {
        try {
            code();
            caught.emplace_back("nothing");
        } catch (const tk::EThread& e) {
            caught.push_back(e.Message());
        }
    };
    StepsThread* self = nullptr;
    std::atomic<bool> ready{false};
    std::unique_ptr<StepsThread> inner;
    std::unique_ptr<StepsThread> thread(StepsThread::Start(1, [&] {
        while (!ready) std::this_thread::yield();
        note([&] { delete self; });
        note([&] { self->WaitFor(); });
        // Another thread's step, run inside a box this step opens, waits for this one.
        inner.reset(StepsThread::Start(1, [&] { note([&] { self->WaitFor(); }); }));
        backend.RunForeignLoop([&] { return inner->ran == 1; });
    }));
    self = thread.get();
    ready = true;
    RunLoopUntil(application, [&] { return thread->ran == 1; });
    thread->WaitFor();
    inner->WaitFor();
    EXPECT_EQ(caught, (std::vector<std::string>{"A thread cannot be released from one of its own hand-overs",
                                                "A thread cannot be waited for in one of its own hand-overs",
                                                "A thread cannot be waited for in one of its own hand-overs"}));
    EXPECT_EQ(thread->FatalException(), nullptr);
}

// A thread that releases its own object from its body is told to let FreeOnTerminate do it.
void ABodyReleasesItsOwnObject(fake::Backend&, tk::TApplication&)
{
    EXPECT_EQ(OnItself::Caught([](OnItself& self) { delete &self; }),
              "A thread cannot release its own object (set FreeOnTerminate instead)");
}

INSTANTIATE_TEST_SUITE_P(
    HandOver, HandOverFault,
    ::testing::Values(Fault{"AStepThatOpensTheSystemsBoxLetsTheOthersRun", StepOpensTheSystemsBox},
                      Fault{"WaitForOnTheMainThreadServesTheWorkersSteps", WaitForServes},
                      Fault{"DeletingAStartedThreadGivesItsQueuedStepBackUnrun", DeleteGivesTheStepBack},
                      Fault{"AfterTheLoopEndedNothingWaitsForAParkedWorker", AfterTheEndNothingWaitsForAParkedWorker},
                      Fault{"WaitForOnItselfRaisesEThread", WaitForOnItself},
                      Fault{"TheMainThreadsOwnRefusedPostIsMadeGood", TheMainThreadsOwnPostRefused},
                      Fault{"AWakeUpRemovedUnseenIsMadeGood", AWakeUpRemovedUnseen},
                      Fault{"AClaimerThatStallsIsTakenOver", AClaimerThatStalls},
                      Fault{"AWorkerStillPostingParksOnlyWhenDone", AWorkerStillPostingParksOnlyWhenDone},
                      Fault{"AFailedResumeOnceLetsTheThreadEndUnrun",
                            [](fake::Backend& backend, tk::TApplication&) { ResumeFails(backend, 1); }},
                      Fault{"AFailedResumeForGoodLeavesNothingToWaitFor",
                            [](fake::Backend& backend, tk::TApplication&) { ResumeFails(backend, 2); }},
                      Fault{"AThreadReleasedAtOnceRunsItsBodyOnAWholeObjectOrNotAtAll", ReleasedAtOnce},
                      Fault{"AThreadReleasedBeforeItsBodyBeganNeverRunsIt", ReleasedBeforeItsBodyBegan},
                      Fault{"AWorkerWaitingForAParkedWorkerIsToldSo", AWorkerWaitsForAParkedWorker},
                      Fault{"AParkedWorkerReleasedWhileAnotherWaitsHangsNothing", AParkedWorkerReleasedWhileAnotherWaits},
                      Fault{"AWorkerWaitingForOneBeingReleasedSeesItsEnd", AWorkerWaitsForOneBeingReleased},
                      Fault{"AStepThatReleasesOrWaitsForItsOwnThreadRaisesEThread", AStepReleasesOrWaitsForItsOwnThread},
                      Fault{"ABodyThatReleasesItsOwnObjectRaisesEThread", ABodyReleasesItsOwnObject}),
    CaseLabel<Fault>);

}  // namespace
