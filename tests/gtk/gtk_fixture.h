// What the GTK back end's tests share: the real back end, set up once for the process with
// events that record what the loop reports, and the loop driven by hand.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/backend.h"

namespace gtktest {

// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, and never deleted through its base
struct RecordingEvents final : tk::LoopEvents {
    std::vector<bool> woken;  // inOwnLoop of each MainThreadWoken
    int depth = 0;            // callbacks entered and not left
    int callbacks = 0;        // callbacks entered in all
    std::vector<std::string> failures;
    int passes = 0;           // PassEnded
    int sleeps = 0;           // AboutToSleep that agreed
    int wokeUp = 0;           // Woke
    bool refuseSleep = false;  // AboutToSleep says no
    std::vector<std::string>* log = nullptr;  // where a test wants the wake-ups in its order
    bool logSleeps = false;                   // and the sleeps too

    void MainThreadWoken(bool inOwnLoop) override
    {
        woken.push_back(inOwnLoop);
        if (log) log->push_back(inOwnLoop ? "woken" : "woken elsewhere");
    }
    bool EndPassNow() override { return false; }
    bool PassEnded(const std::function<void()>&) override
    {
        ++passes;
        return false;
    }
    bool AboutToSleep() override
    {
        if (refuseSleep) return false;
        ++sleeps;
        if (log && logSleeps) log->push_back("asleep");
        return true;
    }
    void Woke() override
    {
        ++wokeUp;
        if (log && logSleeps) log->push_back("woke");
    }
    void CallbackEntered() override
    {
        ++depth;
        ++callbacks;
    }
    void CallbackLeft() override { --depth; }
    void CallbackFailed(std::exception_ptr error) override
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failures.emplace_back(e.what());
        } catch (...) {
            failures.emplace_back("?");
        }
    }
    void Clear() { *this = RecordingEvents{}; }
};

inline RecordingEvents& Events()
{
    static RecordingEvents events;
    return events;
}

inline tk::Backend& Backend()
{
    static tk::Backend& backend = []() -> tk::Backend& {
        tk::Backend& platform = tk::PlatformBackend();
        platform.Initialize(Events());
        return platform;
    }();
    return backend;
}

// Handles everything pending; then the recording starts afresh.
inline void Drain()
{
    while (Backend().Pump(false)) {
    }
    Events().Clear();
}

// Runs the loop (waiting where nothing is pending) until `done` holds, for at most 20 s.
template <class Done>
bool LoopUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A tick every 50 ms, so that the deadline is looked at where nothing else comes.
    const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            held = false;
            break;
        }
        Backend().Pump(true);
    }
    g_source_remove(tick);
    return held;
}

class GtkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Backend();
        Drain();
    }
    void TearDown() override { Drain(); }
};

}  // namespace gtktest
