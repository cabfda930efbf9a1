// The waiting primitives the thread code is built on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "toolkit/sync.h"
#include "watchdog.h"

namespace {

// A timed wait ends: at its time when nobody sets the signal, at once when it is set already,
// and once it is set by another thread.
TEST(SignalTest, ATimedWaitEndsAtItsTimeOrWhenSet)
{
    Watchdog watchdog;
    tk::sys::Signal signal;
    EXPECT_FALSE(signal.WaitFor(2000));
    EXPECT_FALSE(signal.WaitFor(0));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        signal.Set();
    });
    while (!signal.WaitFor(1'000'000)) {
    }
    setter.join();
    EXPECT_TRUE(signal.IsSet());
    EXPECT_TRUE(signal.WaitFor(1'000'000'000)) << "a set signal must not be waited for";
}

}  // namespace
