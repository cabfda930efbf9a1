// The program itself: its real window made from its real compiled form, the start button, and
// the workers that count to 65535 through the hand-over to the main thread.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fake_backend.h"
#include "mainwindow/Unit1.h"
#include "test_files.h"
#include "toolkit/forms.h"
#include "toolkit/thread.h"
#include "watchdog.h"

namespace {

constexpr int kCount = 65535;

// Where `texts[from...]` first differs from "1", "2", ..., "65535"; empty when it does not.
std::string DeviationFromOneCount(const std::vector<std::string>& texts, std::size_t from)
{
    if (texts.size() < from + kCount)
        return "only " + std::to_string(texts.size() - from) + " texts";
    for (int i = 1; i <= kCount; ++i) {
        const std::string& text = texts[from + static_cast<std::size_t>(i) - 1];
        if (text != std::to_string(i)) return "text " + std::to_string(i) + " is '" + text + "'";
    }
    return {};
}

// Whether `texts` is two complete counts interleaved: every text continues one of the two
// sequences. (Where both stand at the same value it does not matter which one takes the next.)
std::string DeviationFromTwoCounts(const std::vector<std::string>& texts)
{
    int a = 0;
    int b = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        if (text == std::to_string(a + 1)) {
            ++a;
        } else if (text == std::to_string(b + 1)) {
            ++b;
        } else {
            return "text #" + std::to_string(i) + " '" + text + "' continues neither count (at " +
                   std::to_string(a) + " and " + std::to_string(b) + ")";
        }
    }
    if (a != kCount || b != kCount) return "the counts ended at " + std::to_string(a) + " and " + std::to_string(b);
    return {};
}

// The start-up of the program on a fresh application object: the switch on, the form made from
// its real description into Form1, the window shown.
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend.executableName = "potoki";
        backend.AddResource("TFORM1", ReadBytes(POTOKI_REAL_FORM));
        tk::RequireDerivedFormResource = true;
        app.Initialize();
        app.CreateForm(Form1);
        ASSERT_NE(Form1, nullptr);
        ASSERT_EQ(app.MainForm(), Form1);
        ASSERT_TRUE(backend.errorBoxes.empty());
        Form1->Show();
        edit = fake::WindowOf(Form1->Edit1);
        button = fake::WindowOf(Form1->Button1);
        ASSERT_EQ(button->text, "Старт потока");
        ASSERT_EQ(edit->text, "");
        edit->keepTextHistory = true;
    }

    void TearDown() override
    {
        // Serve whatever the workers still hand over (a failed test may leave them counting),
        // then release them: the program never does, the test must not leak them.
        for (;;) {
            bool running = false;
            for (void* argument : backend.threadArguments)
                running = running || !static_cast<tk::TThread*>(argument)->Finished();
            if (!running) break;
            app.ProcessMessages();
            std::this_thread::yield();
        }
        for (void* argument : backend.threadArguments) {
            auto* worker = static_cast<tk::TThread*>(argument);
            worker->WaitFor();
            EXPECT_FALSE(worker->FatalException());
            delete worker;
        }
        Form1 = nullptr;
        tk::RequireDerivedFormResource = savedSwitch;
    }

    // A click on the start button, as the user makes it: through the event loop.
    void Click()
    {
        backend.Post([this] { button->Click(); });
    }

    void RunUntilShown(std::size_t texts)
    {
        while (edit->textHistory.size() < texts) app.HandleMessage();
    }

    tk::TThread* Worker(std::size_t index) { return static_cast<tk::TThread*>(backend.threadArguments.at(index)); }

    const bool savedSwitch = tk::RequireDerivedFormResource;
    Watchdog watchdog;
    fake::Backend backend;
    tk::TApplication app{nullptr};
    fake::Window* edit = nullptr;
    fake::Window* button = nullptr;
};

TEST_F(Program, OneClickShowsEveryCountOnceInOrder)
{
    Click();
    RunUntilShown(kCount);
    Worker(0)->WaitFor();
    EXPECT_EQ(DeviationFromOneCount(edit->textHistory, 0), "");
    EXPECT_EQ(edit->textHistory.size(), static_cast<std::size_t>(kCount)) << "texts after the count ended";
    EXPECT_EQ(edit->text, "65535");
    EXPECT_EQ(Form1->Edit1->Text(), "65535");
    EXPECT_EQ(backend.stackSizes, std::vector<std::size_t>{4194304});
    EXPECT_EQ(backend.priorities, std::vector<tk::TThreadPriority>{tk::tpNormal});
    EXPECT_EQ(Worker(0)->Priority(), tk::tpNormal);
    EXPECT_TRUE(backend.errorBoxes.empty());
    EXPECT_EQ(backend.threadArguments.size(), 1u);
}

TEST_F(Program, TwoClicksCountIndependentlyAndEndAt65535)
{
    Click();
    RunUntilShown(1000);
    Click();  // while the first worker is still counting (or just done)
    RunUntilShown(std::size_t{2} * kCount);
    Worker(0)->WaitFor();
    Worker(1)->WaitFor();
    EXPECT_EQ(DeviationFromTwoCounts(edit->textHistory), "");
    EXPECT_EQ(edit->text, "65535");
    EXPECT_EQ(backend.stackSizes, (std::vector<std::size_t>{4194304, 4194304}));
    EXPECT_EQ(backend.priorities, (std::vector<tk::TThreadPriority>{tk::tpNormal, tk::tpNormal}));
}

TEST_F(Program, AClickAfterACountEndedStartsAFreshCountFromOne)
{
    Click();
    RunUntilShown(kCount);
    Worker(0)->WaitFor();
    Click();
    RunUntilShown(std::size_t{2} * kCount);
    Worker(1)->WaitFor();
    EXPECT_EQ(DeviationFromOneCount(edit->textHistory, 0), "");
    EXPECT_EQ(DeviationFromOneCount(edit->textHistory, kCount), "") << "the second count";
    EXPECT_NE(Worker(0), Worker(1));
}

TEST_F(Program, TypedTextIsOverwrittenByTheNextCount)
{
    edit->Type("typed before the click");
    EXPECT_EQ(Form1->Edit1->Text(), "typed before the click") << "the control reads back what the user typed";
    Click();
    RunUntilShown(1);
    EXPECT_NE(edit->text, "typed before the click");
    EXPECT_EQ(edit->textHistory.front(), "1");

    RunUntilShown(1000);
    const std::size_t shown = edit->textHistory.size();
    if (shown < static_cast<std::size_t>(kCount)) {
        edit->Type("typed while counting");
        RunUntilShown(shown + 1);
        EXPECT_EQ(edit->text, edit->textHistory.back());
        EXPECT_NE(edit->text, "typed while counting");
    }
    RunUntilShown(kCount);
    Worker(0)->WaitFor();
    EXPECT_EQ(DeviationFromOneCount(edit->textHistory, 0), "");
    EXPECT_EQ(edit->text, "65535");
}

TEST_F(Program, ARefusedThreadIsReportedAndTheWindowStaysUsable)
{
    backend.threadsToRefuse = 1;
    Click();
    app.HandleMessage();
    ASSERT_EQ(backend.errorBoxes.size(), 1u);
    EXPECT_EQ(backend.errorBoxes[0].caption, "potoki");
    EXPECT_EQ(backend.errorBoxes[0].text.rfind("Thread creation error: ", 0), 0u) << backend.errorBoxes[0].text;
    EXPECT_TRUE(backend.threadArguments.empty()) << "no worker was left behind";
    EXPECT_TRUE(edit->textHistory.empty());
    EXPECT_EQ(app.MainForm(), Form1);
    EXPECT_TRUE(Form1->Visible());

    // OK was the answer: the next click counts.
    Click();
    RunUntilShown(kCount);
    Worker(0)->WaitFor();
    EXPECT_EQ(DeviationFromOneCount(edit->textHistory, 0), "");
    EXPECT_EQ(backend.errorBoxes.size(), 1u);
}

}  // namespace
