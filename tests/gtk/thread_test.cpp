// Threads on pthreads: created suspended, started by Resume, the stack asked for, priorities as
// nice values, and the system's refusal as the toolkit's error.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "gtk_fixture.h"
#include "toolkit/sync.h"
#include "toolkit/sysutils.h"

namespace gtktest {
namespace {

struct Probe {
    std::atomic<bool> ran{false};
    std::size_t stack = 0;
    tk::sys::Signal release;  // the entry waits for it before it returns
};

void Entry(void* argument)
{
    auto* probe = static_cast<Probe*>(argument);
    probe->ran = true;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &probe->stack);
        pthread_attr_destroy(&attributes);
    }
    probe->release.Wait();
}

bool TaskExists(std::uint32_t tid)
{
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

int NiceOf(std::uint32_t tid)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    return errno == 0 ? nice : 99;
}

TEST(ThreadTest, RunsOnlyOnceResumedWithTheStackAskedFor)
{
    Probe probe;
    auto thread = Backend().CreateThread(std::size_t{4} << 20, &Entry, &probe);
    ASSERT_NE(thread->Id(), 0u);
    EXPECT_TRUE(TaskExists(thread->Id())) << "the thread exists, suspended";
    EXPECT_FALSE(probe.ran);
    thread->Resume();
    probe.release.Set();
    thread->Wait();
    thread->Wait();  // once ended, a wait returns at once
    EXPECT_TRUE(probe.ran);
    EXPECT_GE(probe.stack, std::size_t{4} << 20);
}

TEST(ThreadTest, ANeverResumedThreadEndsWithoutRunningWhenReleased)
{
    Probe probe;
    std::uint32_t id = 0;
    {
        auto thread = Backend().CreateThread(std::size_t{1} << 20, &Entry, &probe);
        id = thread->Id();
    }
    EXPECT_TRUE(LoopUntil([&] { return !TaskExists(id); }));
    EXPECT_FALSE(probe.ran);
}

// The library's seven levels and the nice value each asks for, relative to the process's.
// Without CAP_SYS_NICE the three above normal stay at normal's (the system refuses them).
TEST(ThreadTest, PrioritiesAreNiceValues)
{
    struct Case {
        tk::TThreadPriority level;
        int nice;
    };
    const Case cases[] = {{tk::tpNormal, 0},  {tk::tpHigher, -5}, {tk::tpHighest, -10}, {tk::tpTimeCritical, -15},
                          {tk::tpLower, 5},   {tk::tpLowest, 10}, {tk::tpIdle, 19}};
    const int base = NiceOf(static_cast<std::uint32_t>(::gettid()));
    const bool mayRaise = ::setpriority(PRIO_PROCESS, ::gettid(), base) == 0 && geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        Probe probe;
        auto thread = Backend().CreateThread(std::size_t{1} << 20, &Entry, &probe);
        thread->SetPriority(c.level);
        const int expected = std::clamp(base + c.nice, -20, 19);
        EXPECT_EQ(NiceOf(thread->Id()), c.nice < 0 && !mayRaise ? base : expected);
        thread->Resume();
        probe.release.Set();
        thread->Wait();
    }
}

TEST(ThreadTest, ARefusedThreadIsTheToolkitsErrorWithTheSystemsText)
{
    // More stack than the address space holds: pthread_create refuses it.
    Probe probe;
    try {
        Backend().CreateThread(std::size_t{1} << 47, &Entry, &probe);
        FAIL() << "the thread was created";
    } catch (const tk::EThread& error) {
        const std::string message = error.what();
        const std::string expected = std::string("Thread creation error: ") + std::strerror(EAGAIN);
        const std::string alternative = std::string("Thread creation error: ") + std::strerror(ENOMEM);
        EXPECT_TRUE(message == expected || message == alternative) << message;
    }
    EXPECT_FALSE(probe.ran);
}

}  // namespace
}  // namespace gtktest
