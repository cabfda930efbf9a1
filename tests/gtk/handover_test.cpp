// The application's loop on GLib's main context with threads handing over through the library:
//   - the main thread is the one that calls Initialize, also where another thread made the back
//     end first by handing over before it;
//   - a loop that a program's own GLib source opens (a nested main loop, a dialog run) serves
//     the hand-overs of a counting worker, as the library's own callbacks' loops do;
//   - once such a loop has ended, the main thread is present at the top of the loop again, also
//     where the loop ran in a step that the callback served.
// Every test runs in a process of its own (CTest); the first needs a back end nobody in the
// process has made yet, and comes first where they all run in one.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "toolkit/backend.h"
#include "toolkit/forms.h"
#include "toolkit/handover.h"
#include "toolkit/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWatchdog = std::chrono::seconds(20);  // a test that gets here has failed

// Runs the application's loop until `done` holds; false if the watchdog ran out first.
template <class Done>
bool LoopUntil(Done done)
{
    const Clock::time_point deadline = Clock::now() + kWatchdog;
    // A tick every 50 ms, so that the deadline is looked at where nothing else comes.
    const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = true;
    while (!done()) {
        if (Clock::now() > deadline) {
            held = false;
            break;
        }
        tk::Application->HandleMessage();
    }
    g_source_remove(tick);
    return held;
}

// --- The main thread before Initialize -----------------------------------------------------

struct RawHandOver {
    std::atomic<bool> initialized{false};  // set by the main thread right after Initialize
    std::thread::id ranOn;
    bool ranAfterInitialize = false;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};

    static void Step(void* context)
    {
        auto* self = static_cast<RawHandOver*>(context);
        self->ranOn = std::this_thread::get_id();
        self->ranAfterInitialize = self->initialized.load();
        self->ran = true;
    }
};

TEST(GtkMainThread, AHandOverBeforeInitializeRunsOnTheThreadThatCallsItAfterwards)
{
    RawHandOver handOver;
    // A thread the library did not make: its hand-over is the first use of the back end.
    std::thread thread([&] {
        tk::SynchronizeCall(&RawHandOver::Step, &handOver);
        handOver.returned = true;
    });
    // Until its item is queued (or, where the raw thread took itself for the main thread, run
    // there), the main thread touches nothing of the back end.
    const Clock::time_point deadline = Clock::now() + kWatchdog;
    while (tk::QueuedHandOvers() == 0 && !handOver.ran) {
        if (Clock::now() > deadline) {
            thread.detach();
            FAIL() << "the hand-over was neither queued nor run";
        }
        std::this_thread::yield();
    }
    tk::Backend& backend = tk::PlatformBackend();
    EXPECT_FALSE(backend.IsMainThread()) << "a main thread before Initialize";
    EXPECT_FALSE(backend.Wake()) << "a wake-up before there is a loop to wake";
    EXPECT_FALSE(backend.WakeLater()) << "a wake-up before there is a loop to wake";
    EXPECT_FALSE(handOver.ran) << "the step ran before Initialize";

    tk::Application->Initialize();
    handOver.initialized = true;
    EXPECT_TRUE(backend.IsMainThread());
    const bool served = LoopUntil([&] { return handOver.returned.load(); });
    if (!served) {
        thread.detach();
        FAIL() << "the hand-over was never served";
    }
    thread.join();
    EXPECT_EQ(handOver.ranOn, std::this_thread::get_id()) << "the step ran on another thread";
    EXPECT_TRUE(handOver.ranAfterInitialize);
}

// --- A loop opened by a program's own source ------------------------------------------------

enum class Source { Timeout, Idle };
enum class ModalLoop { MainLoop, Dialog };

struct ModalCase {
    Source source;
    ModalLoop loop;
};

std::string Describe(const ModalCase& c)
{
    return std::string(c.source == Source::Timeout ? "Timeout" : "Idle") +
           (c.loop == ModalLoop::MainLoop ? "NestedMainLoop" : "DialogRun");
}
std::string CaseName(const ::testing::TestParamInfo<ModalCase>& info)
{
    return Describe(info.param);
}
void PrintTo(const ModalCase& c, std::ostream* out)
{
    *out << Describe(c);
}

// The modal loop a program's callback opens, which ends once the worker has made kSteps steps
// inside it, or when the watchdog fires.
struct Modal {
    static constexpr int kSteps = 200;

    ModalLoop kind = ModalLoop::MainLoop;
    GMainLoop* loop = nullptr;
    GtkWidget* dialog = nullptr;
    bool open = false;
    bool quitting = false;
    int stepsAtOpen = 0;
    int stepsInside = -1;  // once it has ended
    bool watchdogFired = false;

    void Quit()
    {
        quitting = true;
        if (loop)
            g_main_loop_quit(loop);
        else
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    }

    // The program's callback.
    static gboolean Open(gpointer self) { return static_cast<Modal*>(self)->Run(); }
    gboolean Run();
};

std::atomic<bool> stopCounting{false};
int steps = 0;  // the main thread's alone
Modal* modal = nullptr;

void Step(void*)
{
    ++steps;
    if (modal && modal->open && !modal->quitting && steps - modal->stepsAtOpen >= Modal::kSteps) modal->Quit();
}

gboolean Modal::Run()
{
    const guint watchdog = g_timeout_add_seconds(
        static_cast<guint>(kWatchdog.count()),
        [](gpointer self) -> gboolean {
            static_cast<Modal*>(self)->watchdogFired = true;
            static_cast<Modal*>(self)->Quit();
            return G_SOURCE_REMOVE;
        },
        this);
    stepsAtOpen = steps;
    open = true;
    if (kind == ModalLoop::MainLoop) {
        loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        loop = nullptr;
    } else {
        dialog = gtk_dialog_new_with_buttons("Modal", nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK, nullptr);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        dialog = nullptr;
    }
    open = false;
    stepsInside = steps - stepsAtOpen;
    if (!watchdogFired) g_source_remove(watchdog);
    return G_SOURCE_REMOVE;
}

class GtkProgramsModalLoop : public ::testing::TestWithParam<ModalCase> {};

// The worker counts at the top of the loop first; then the program's own timeout or idle
// function opens the modal loop, and the worker's steps must go on inside it. Nothing there
// tells the application that a callback runs: only the loop itself can be noticed.
TEST_P(GtkProgramsModalLoop, ServesAWorkersHandOvers)
{
    tk::Application->Initialize();
    Modal opened;
    opened.kind = GetParam().loop;
    modal = &opened;
    stopCounting = false;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        while (!stopCounting) tk::SynchronizeCall(&Step, nullptr);
        finished = true;
    });
    const int before = steps;
    EXPECT_TRUE(LoopUntil([&] { return steps - before >= 100; })) << "the worker did not count at the top";
    if (GetParam().source == Source::Timeout)
        g_timeout_add(10, &Modal::Open, &opened);
    else
        g_idle_add(&Modal::Open, &opened);
    EXPECT_TRUE(LoopUntil([&] { return opened.stepsInside >= 0; })) << "the modal loop never ended";
    stopCounting = true;
    const bool ended = LoopUntil([&] { return finished.load(); });
    modal = nullptr;
    if (!ended) {
        worker.detach();
        FAIL() << "the worker's last hand-over was never served";
    }
    worker.join();
    EXPECT_FALSE(opened.watchdogFired) << "the worker made " << opened.stepsInside << " steps in the modal loop in "
                                       << kWatchdog.count() << " s";
    EXPECT_GE(opened.stepsInside, Modal::kSteps);
}

INSTANTIATE_TEST_SUITE_P(Cases, GtkProgramsModalLoop,
                         ::testing::Values(ModalCase{Source::Timeout, ModalLoop::MainLoop},
                                           ModalCase{Source::Timeout, ModalLoop::Dialog},
                                           ModalCase{Source::Idle, ModalLoop::MainLoop},
                                           ModalCase{Source::Idle, ModalLoop::Dialog}),
                         CaseName);

// --- Back at the top afterwards ------------------------------------------------------------

enum class Inside { Callback, StepServedThere };

struct TopCase {
    Inside inside;
};

void PrintTo(const TopCase& c, std::ostream* out)
{
    *out << (c.inside == Inside::Callback ? "Callback" : "StepServedThere");
}

// Runs a nested main loop for one turn.
void TurnOfANestedLoop(void* = nullptr)
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add([](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
               loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

class GtkAfterANestedLoop : public ::testing::TestWithParam<TopCase> {};

// A program's idle function opens a loop: itself, or in a step of a worker's that it serves
// there (CheckSynchronize, as a program that keeps the main thread busy may call it). Once the
// callback has returned, the main thread is at the top of the loop again, present: workers
// handing over from now on wake it through the word, not with a message each.
TEST_P(GtkAfterANestedLoop, TheMainThreadIsPresentAtTheTopAgain)
{
    tk::Application->Initialize();
    std::thread worker;
    if (GetParam().inside == Inside::StepServedThere) {
        worker = std::thread([] { tk::SynchronizeCall(&TurnOfANestedLoop, nullptr); });
        const Clock::time_point deadline = Clock::now() + kWatchdog;
        while (tk::QueuedHandOvers() == 0) {
            if (Clock::now() > deadline) {
                worker.detach();
                FAIL() << "the worker's hand-over was not queued";
            }
            std::this_thread::yield();
        }
        g_idle_add([](gpointer) -> gboolean { tk::CheckSynchronize(); return G_SOURCE_REMOVE; }, nullptr);
    } else {
        g_idle_add([](gpointer) -> gboolean { TurnOfANestedLoop(); return G_SOURCE_REMOVE; }, nullptr);
    }
    while (tk::PlatformBackend().Pump(false)) {
    }
    if (worker.joinable()) worker.join();
    const tk::WakeUp& wakeUp = tk::MainThreadWakeUp();
    EXPECT_EQ(wakeUp.Place(), tk::MainThreadPlace::Loop);
    EXPECT_TRUE(wakeUp.Present()) << "away at the top of the loop, in no callback";
}

INSTANTIATE_TEST_SUITE_P(Cases, GtkAfterANestedLoop,
                         ::testing::Values(TopCase{Inside::Callback}, TopCase{Inside::StepServedThere}),
                         [](const ::testing::TestParamInfo<TopCase>& info) {
                             return std::string(info.param.inside == Inside::Callback ? "Callback" : "StepServedThere");
                         });

}  // namespace
