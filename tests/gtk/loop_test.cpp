// The loop on GLib's main context: one look at a time, the wait, the wake-ups (now, from any
// thread, and later, below painting) and where they are reported.
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

#include "gtk_fixture.h"

namespace gtktest {
namespace {

using LoopTest = GtkTest;

// The state letter of a thread of this process (R running, S sleeping, ...).
char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST_F(LoopTest, NothingPendingIsNoMessage)
{
    EXPECT_FALSE(Backend().ProcessMessage(true));
    EXPECT_FALSE(Backend().ProcessMessage(false));
    EXPECT_TRUE(Events().woken.empty());
}

// The worker raises the wake-up only once the main thread sleeps in the wait: the wake-up must
// end a real sleep, and is then taken by the next look, once.
TEST_F(LoopTest, AWakeUpFromAnotherThreadEndsTheWait)
{
    const auto mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    bool raised = false;
    std::thread worker([&] {
        while (ThreadState(mainThread) != 'S') std::this_thread::yield();
        raised = Backend().WakeMainThread();
    });
    Backend().WaitMessage();
    worker.join();
    EXPECT_TRUE(raised);
    EXPECT_TRUE(Events().woken.empty()) << "the wait dispatches nothing";
    EXPECT_TRUE(Backend().ProcessMessage(true));
    EXPECT_EQ(Events().woken, std::vector<bool>{true});
    EXPECT_FALSE(Backend().ProcessMessage(true)) << "one wake-up, one message";
}

TEST_F(LoopTest, AWakeUpBeforeTheWaitEndsItAtOnce)
{
    ASSERT_TRUE(Backend().WakeMainThread());
    ASSERT_TRUE(Backend().WakeMainThread());  // one on its way already: still one message
    Backend().WaitMessage();
    EXPECT_TRUE(Backend().ProcessMessage(true));
    EXPECT_FALSE(Backend().ProcessMessage(true));
    EXPECT_EQ(Events().woken, std::vector<bool>{true});
}

TEST_F(LoopTest, ATimeoutDueEndsTheWait)
{
    bool fired = false;
    g_timeout_add(5, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &fired);
    while (!fired) {
        Backend().WaitMessage();
        while (Backend().ProcessMessage(true)) {
        }
    }
    SUCCEED();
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
    ASSERT_TRUE(Backend().WakeMainThreadLater());
    g_idle_add_full(GTK_PRIORITY_RESIZE, record, &resize, nullptr);
    g_idle_add_full(GDK_PRIORITY_REDRAW, record, &redraw, nullptr);
    ASSERT_TRUE(Backend().WakeMainThread());
    while (Backend().ProcessMessage(true)) {
    }
    Events().log = nullptr;
    EXPECT_EQ(order, (std::vector<std::string>{"woken", "resize", "redraw", "woken"}));
}

// A loop other than ProcessMessage's (a modal one inside a callback) delivers the wake-up too,
// and says it was not the application's own.
TEST_F(LoopTest, ANestedLoopDeliversTheWakeUpAsNotOwn)
{
    g_idle_add(
        [](gpointer) -> gboolean {
            Backend().WakeMainThread();
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    while (Backend().ProcessMessage(true)) {
    }
    EXPECT_EQ(Events().woken, std::vector<bool>{false});
}

// ProcessMessage called inside a callback is the application's own loop again.
TEST_F(LoopTest, ProcessMessageInsideACallbackIsTheOwnLoop)
{
    g_idle_add(
        [](gpointer) -> gboolean {
            Backend().WakeMainThread();
            while (Backend().ProcessMessage(true)) {
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    while (Backend().ProcessMessage(true)) {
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
