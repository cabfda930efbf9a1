// The loop on GLib's main context: a pass and its end, the sleep and what the application hears
// around it, the wake-ups (now, from any thread, and later, below painting) and where they are
// reported.
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

#include "gtk_fixture.h"
#include "tests/thread_state.h"

namespace gtktest {
namespace {

using LoopTest = GtkTest;

using tests::ThreadState;

TEST_F(LoopTest, NothingPendingIsAPassWithoutASleep)
{
    EXPECT_FALSE(Backend().Pump(false));
    EXPECT_TRUE(Events().woken.empty());
    EXPECT_EQ(Events().passes, 1) << "every pass ends with the application's turn";
    EXPECT_EQ(Events().sleeps, 0) << "a pass that may not wait asked to sleep";
}

// The application may refuse the sleep (it has work queued): then the pass ends at once.
TEST_F(LoopTest, ARefusedSleepDoesNotBlock)
{
    Events().refuseSleep = true;
    EXPECT_FALSE(Backend().Pump(true));
    EXPECT_EQ(Events().passes, 1);
    EXPECT_EQ(Events().wokeUp, 0) << "woke from a sleep it never slept";
}

// The worker raises the wake-up only once the main thread sleeps in GLib's poll: the wake-up must
// end a real sleep. The application hears that it woke before the wake-up is dispatched, once.
TEST_F(LoopTest, AWakeUpFromAnotherThreadEndsTheSleep)
{
    const auto mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::vector<std::string> order;
    Events().log = &order;
    Events().logSleeps = true;
    bool raised = false;
    std::thread worker([&] {
        while (ThreadState(mainThread) != 'S') std::this_thread::yield();
        raised = Backend().Wake();
    });
    EXPECT_TRUE(Backend().Pump(true));
    worker.join();
    EXPECT_TRUE(raised);
    EXPECT_FALSE(Backend().Pump(false)) << "one wake-up, one message";
    Events().log = nullptr;
    EXPECT_EQ(order, (std::vector<std::string>{"asleep", "woke", "woken"}));
}

// A wake-up raised before the pass is taken by it: no sleep.
TEST_F(LoopTest, AWakeUpBeforeThePassIsTakenWithoutASleep)
{
    ASSERT_TRUE(Backend().Wake());
    ASSERT_TRUE(Backend().Wake());  // one on its way already: still one message
    EXPECT_TRUE(Backend().Pump(true));
    EXPECT_FALSE(Backend().Pump(false));
    EXPECT_EQ(Events().woken, std::vector<bool>{true});
    EXPECT_EQ(Events().sleeps, 0);
}

// GLib's own timeout ends the sleep.
TEST_F(LoopTest, ATimeoutDueEndsTheSleep)
{
    bool fired = false;
    g_timeout_add(5, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &fired);
    while (!fired) Backend().Pump(true);
    EXPECT_EQ(Events().sleeps, Events().wokeUp) << "a sleep without its end, or the other way round";
}

// "Later" comes after what the loop has to do first: input and GTK's own work (an idle at its
// resize priority and one at its redraw priority stand in for them); "now" comes before them.
TEST_F(LoopTest, LaterComesOnceTheLoopHasHandledItsWorkAndNowBefore)
{
    std::vector<std::string> order;
    Events().log = &order;
    struct Step {
        std::vector<std::string>* order;
        const char* name;
    };
    Step resize{&order, "resize"};
    Step redraw{&order, "redraw"};
    const auto record = [](gpointer step) -> gboolean {
        auto* s = static_cast<Step*>(step);
        s->order->push_back(s->name);
        return G_SOURCE_REMOVE;
    };
    ASSERT_TRUE(Backend().WakeLater());
    g_idle_add_full(GTK_PRIORITY_RESIZE, record, &resize, nullptr);
    g_idle_add_full(GDK_PRIORITY_REDRAW, record, &redraw, nullptr);
    ASSERT_TRUE(Backend().Wake());
    while (Backend().Pump(false)) {
    }
    Events().log = nullptr;
    EXPECT_EQ(order, (std::vector<std::string>{"woken", "resize", "redraw", "woken"}));
}

// A loop other than Pump's (a modal one inside a callback) delivers the wake-up too,
// and says it was not the application's own.
TEST_F(LoopTest, ANestedLoopDeliversTheWakeUpAsNotOwn)
{
    g_idle_add(
        [](gpointer) -> gboolean {
            Backend().Wake();
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    while (Backend().Pump(false)) {
    }
    EXPECT_EQ(Events().woken, std::vector<bool>{false});
}

// Pump called inside a callback is the application's own loop again.
TEST_F(LoopTest, PumpInsideACallbackIsTheOwnLoop)
{
    g_idle_add(
        [](gpointer) -> gboolean {
            Backend().Wake();
            while (Backend().Pump(false)) {
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    while (Backend().Pump(false)) {
    }
    EXPECT_EQ(Events().woken, std::vector<bool>{true});
}

TEST_F(LoopTest, TheMainThreadIsTheOneThatInitialized)
{
    EXPECT_TRUE(Backend().IsMainThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = Backend().IsMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace gtktest
