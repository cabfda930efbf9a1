// The null back end (toolkit/null) on its own: the platform interface's loop contract, heard by a
// recorder; and the application's real loop (TApplication) on it, with real worker threads, no
// fake in between.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/forms.h"
#include "toolkit/handover.h"
#include "toolkit/null/null_backend.h"
#include "toolkit/thread.h"
#include "watchdog.h"
#include "tests/thread_state.h"

namespace {

// What the loop tells, in order, and how the application answers.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, and never deleted through its base
struct Recorder final : tk::LoopEvents {
    std::vector<std::string> heard;
    bool endPass = false;     // what EndPassNow answers
    bool serve = false;       // what PassEnded answers
    bool sleep = true;        // what AboutToSleep answers
    // Atomic because a second thread polls it in the sleep test. The other members are touched by
    // the loop's thread alone.
    std::atomic<bool> asleep{false};
    int depth = 0;            // callbacks entered and not left

    void MainThreadWoken(bool inOwnLoop) override
    {
        // The depth is recorded only for a loop that is not the application's own, where the
        // contract wants the wake-up to arrive inside a callback.
        heard.push_back(inOwnLoop ? "woken" : "woken elsewhere, depth " + std::to_string(depth));
    }
    bool EndPassNow() override
    {
        heard.emplace_back("end pass?");
        return endPass;
    }
    bool PassEnded(const std::function<void()>& showServed) override
    {
        heard.emplace_back(showServed ? "pass ended, with something to show" : "pass ended");
        return serve;
    }
    bool AboutToSleep() override
    {
        heard.emplace_back(sleep ? "asleep" : "sleep refused");
        // Set only when the sleep is granted, so a thread waiting on this flag is not misled by a
        // refusal.
        if (sleep) asleep = true;
        return sleep;
    }
    void Woke() override
    {
        asleep = false;
        heard.emplace_back("woke");
    }
    void CallbackEntered() override { ++depth; }
    void CallbackLeft() override { --depth; }
    void CallbackFailed(std::exception_ptr error) override
    {
        try {
            // Rethrowing is how the message is got out of an exception_ptr. Only std::exception is
            // caught; anything else would leave this function.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            heard.push_back(std::string("failed: ") + e.what());
        }
    }
};

using Heard = std::vector<std::string>;

class NullLoop : public ::testing::Test {
protected:
    void SetUp() override { backend.Initialize(events); }
    // The back end was given a reference to events, which is declared after it and so destroyed
    // first. Detaching here ends that link while both still exist.
    void TearDown() override { backend.Detach(); }

    // Input that records itself, and whether it ran inside a callback.
    std::function<void()> Input(const std::string& name)
    {
        // The name is copied into the callback, since the caller's string may be gone when the
        // loop runs it. The depth is read at that later moment as well, not when the input is
        // queued.
        return [this, name] { events.heard.push_back(name + (events.depth > 0 ? "" : " outside a callback")); };
    }

    tk::null::Backend backend;
    Recorder events;
};

// Each row: what is queued, how the application answers, what the pass does.
struct PassCase {
    const char* name;
    // A plain function pointer, so the rows' lambdas can capture nothing. That is why the back
    // end, the recorder and the maker of inputs are handed in.
    void (*arrange)(tk::null::Backend& backend, Recorder& events, const std::function<std::function<void()>(const std::string&)>& input);
    bool mayWait;
    // What Pump answers: true when input was taken, even input that threw, or when PassEnded
    // served something; false when there was nothing, or only a wake-up.
    bool returns;
    Heard heard;
};

void PrintTo(const PassCase& c, std::ostream* out)
{
    *out << c.name;
}

class NullLoopPass : public NullLoop, public ::testing::WithParamInterface<PassCase> {};

TEST_P(NullLoopPass, HearsWhatTheContractSays)
{
    const PassCase& c = GetParam();
    c.arrange(backend, events, [this](const std::string& name) { return Input(name); });
    // Pump must run before the log is compared, as the log is its result.
    EXPECT_EQ(backend.Pump(c.mayWait), c.returns);
    EXPECT_EQ(events.heard, c.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Contract, NullLoopPass,
    ::testing::Values(
        PassCase{"NothingPendingMayNotWait", [](auto&, auto&, const auto&) {}, false, false, {"pass ended"}},
        PassCase{"NothingPendingSleepRefused", [](auto&, Recorder& e, const auto&) { e.sleep = false; }, true, false,
                 {"pass ended", "sleep refused"}},
        PassCase{"ServedNoSleep", [](auto&, Recorder& e, const auto&) { e.serve = true; }, true, true, {"pass ended"}},
        PassCase{"InputInOrderThenTheEnd",
                 [](tk::null::Backend& b, auto&, const auto& input) {
                     // Each input is followed by its own question whether to end the pass, hence
                     // two "end pass?" entries for two inputs. Although the row may wait, it does
                     // not go to sleep, because input was handled.
                     b.Post(input("a"));
                     b.Post(input("b"));
                 },
                 true, true, {"a", "end pass?", "b", "end pass?", "pass ended"}},
        PassCase{"EndPassNowLeavesTheRest",
                 [](tk::null::Backend& b, Recorder& e, const auto& input) {
                     // The question comes after "a", so one input always gets through; "b" stays
                     // queued. The end of the pass is still reported.
                     e.endPass = true;
                     b.Post(input("a"));
                     b.Post(input("b"));
                 },
                 false, true, {"a", "end pass?", "pass ended"}},
        PassCase{"AWakeUpIsNoMessageOfThePass",
                 [](tk::null::Backend& b, auto&, const auto&) { ASSERT_TRUE(b.Wake()); }, false, false,
                 {"woken", "pass ended"}},
        PassCase{"LaterComesAfterTheInput",
                 [](tk::null::Backend& b, auto&, const auto& input) {
                     // Asked for first, yet heard after "a". The two requests are not merged: the
                     // later wake-up and the plain one each give a "woken".
                     ASSERT_TRUE(b.WakeLater());
                     b.Post(input("a"));
                     ASSERT_TRUE(b.Wake());
                 },
                 false, true, {"a", "end pass?", "woken", "woken", "pass ended"}},
        PassCase{"AFailingInputReachesTheApplication",
                 [](tk::null::Backend& b, auto&, const auto&) { b.Post([] { throw std::runtime_error("no"); }); },
                 false, true, {"failed: no", "end pass?", "pass ended"}},
        PassCase{"ATimerNotDueIsLeft",
                 [](tk::null::Backend& b, auto&, const auto& input) { b.PostTimer(input("t"), std::chrono::hours(1)); },
                 false, false, {"pass ended"}},
        PassCase{"ATimerDueIsTakenAfterTheInputBeforeIt",
                 [](tk::null::Backend& b, auto&, const auto& input) {
                     b.Post(input("a"));
                     // With no delay the timer is due at once but still waits its turn behind "a",
                     // and then counts as input like any other. The row above sets one an hour
                     // ahead and may not wait, so the pass ends without it.
                     b.PostTimer(input("t"), std::chrono::milliseconds(0));
                 },
                 false, true, {"a", "end pass?", "t", "end pass?", "pass ended"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NullBackend, AWakeUpBeforeInitializeIsRefused)
{
    // Made here and not taken from the fixture, whose SetUp would already have initialized it.
    tk::null::Backend backend;
    EXPECT_FALSE(backend.IsMainThread());
    EXPECT_FALSE(backend.Wake()) << "a wake-up before there is a loop to wake";
    EXPECT_FALSE(backend.WakeLater()) << "a wake-up before there is a loop to wake";
}

// A loop of somebody else's (a box's) dispatches the wake-up inside a callback, as not the
// application's own.
TEST_F(NullLoop, AModalLoopDeliversTheWakeUpAsNotOwn)
{
    ASSERT_TRUE(backend.Wake());
    backend.Post(Input("a"));
    bool done = false;
    backend.Post([&] { done = true; });
    // The wake-up was queued first and so comes before "a". The modal loop reports no end of a
    // pass and asks no "end pass?", so the log holds just these two entries.
    backend.RunModalLoop([&] { return done; });
    EXPECT_EQ(events.heard, (Heard{"woken elsewhere, depth 1", "a"}));
}

using tests::ThreadState;

// The waker waits until the main thread sleeps for real: the wake-up must end a real sleep, and
// is the next pass's to take.
TEST_F(NullLoop, AWakeUpFromAnotherThreadEndsTheSleep)
{
    const auto mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    // A plain bool is enough: the waker writes it, and the main thread reads it only after join().
    bool raised = false;
    std::thread waker([&] {
        while (!events.asleep || ThreadState(mainThread) != 'S') std::this_thread::yield();
        // Both conditions above are needed. The flag is set just before the thread really blocks,
        // and the state 'S' alone could be a short wait somewhere else.
        raised = backend.Wake();
    });
    EXPECT_TRUE(backend.Pump(true));
    waker.join();
    EXPECT_TRUE(raised);
    // False although the wake-up is taken here: it is no message. In the log "woken" therefore
    // comes after "woke", in the second pass.
    EXPECT_FALSE(backend.Pump(false));
    EXPECT_EQ(events.heard, (Heard{"pass ended", "asleep", "woke", "woken", "pass ended"}));
}

// --- The application's loop on it ---------------------------------------------------------------

// A worker counting through Synchronize; its last step closes the main form, which ends Run.
class CountToTheEnd : public tk::TThread {
public:
    using TThread::TThread;
    static constexpr int kLimit = 2000;
    // Filled by Step on the main thread and read by the test there, so it needs no lock. Being
    // static, it must be cleared before each use.
    static inline std::vector<int> seen;
    static inline tk::TForm* form = nullptr;

protected:
    void Execute() override
    {
        for (counter_ = 1; counter_ <= kLimit; ++counter_) Synchronize(&CountToTheEnd::Step);
    }

private:
    void Step()
    {
        seen.push_back(counter_);
        // Closing the form at step 2000 ends Run while the worker is still inside its last
        // Synchronize, so the test waits for the worker after Run returns.
        if (counter_ == kLimit) form->Close();
    }
    int counter_ = 0;
};

class NullApplication : public ::testing::Test {
protected:
    void SetUp() override { tk::SetBackend(&backend); }
    void TearDown() override
    {
        // The application goes first, while its back end is still installed. Handing over is then
        // opened again for the next test, and the back end is removed last.
        app.reset();
        tk::ReopenSynchronize();
        tk::SetBackend(nullptr);
    }

    tk::null::Backend backend;
    std::unique_ptr<tk::TApplication> app = std::make_unique<tk::TApplication>(nullptr);
    Watchdog watchdog;
};

TEST_F(NullApplication, RunServesAWorkerCountingUntilItsLastStepEndsIt)
{
    tk::TForm* form = nullptr;
    app->CreateForm(form);
    ASSERT_NE(form, nullptr);
    // Set before the worker exists, because it is created running and its steps use this pointer.
    CountToTheEnd::form = form;
    CountToTheEnd::seen.clear();
    app->Initialize();
    std::unique_ptr<CountToTheEnd> worker(tk::TThread::Create<CountToTheEnd>(false));
    app->Run();
    worker->WaitFor();
    // Asserted before the loop, which indexes up to the limit.
    ASSERT_EQ(CountToTheEnd::seen.size(), static_cast<std::size_t>(CountToTheEnd::kLimit));
    for (int i = 0; i < CountToTheEnd::kLimit; ++i) ASSERT_EQ(CountToTheEnd::seen[i], i + 1);
}

// ProcessMessages handles the pending input, then runs what is queued, and returns without
// sleeping.
TEST_F(NullApplication, ProcessMessagesHandlesTheInputThenRunsTheQueue)
{
    app->Initialize();
    std::vector<std::string> order;
    // The worker stays in SynchronizeCall until the main thread runs the call. The wait below
    // makes sure that it is queued before any input is posted, so the order found later is the
    // loop's choice and not chance.
    std::thread worker([&] {
        tk::SynchronizeCall([](void* context) { static_cast<std::vector<std::string>*>(context)->push_back("handed over"); },
                            &order);
    });
    while (tk::QueuedHandOvers() == 0) std::this_thread::yield();
    backend.Post([&] { order.emplace_back("a"); });
    backend.Post([&] { order.emplace_back("b"); });
    app->ProcessMessages();
    // Joining before ProcessMessages would hang, since nothing would run the call the worker waits
    // for.
    worker.join();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "handed over"}));
}

// The application asleep in its loop is woken by a worker's hand-over.
TEST_F(NullApplication, AHandOverWakesTheSleepingLoop)
{
    app->Initialize();
    const auto mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        while (ThreadState(mainThread) != 'S') std::this_thread::yield();
        // Handed over only once the main thread is seen sleeping, so the call has to wake it.
        // HandleMessage may return before the call has run, hence the loop below.
        tk::SynchronizeCall([](void* context) { static_cast<std::atomic<bool>*>(context)->store(true); }, &ran);
    });
    while (!ran) app->HandleMessage();
    worker.join();
}

}  // namespace
