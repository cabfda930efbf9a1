// Forms made by the application object, its error box, and its default handling of exceptions
// from event handlers.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "mainwindow/Unit1.h"
#include "toolkit/forms.h"
#include "toolkit/handover.h"
#include "toolkit/thread.h"
#include "toolkit/tpf0.h"

namespace {

using tk::tpf0::ComponentNode;
using tk::tpf0::ValueType;

// A form that records, from inside its own constructor and while its description is read,
// whether the application had already published it.
class TProbeForm : public tk::TForm {
public:
    explicit TProbeForm(tk::TComponent* owner);
    // Takes the second reading, at the point where the description has been read and the fields
    // are linked.
    void Loaded() override;
    static const tk::TClass& ClassInfo();

    // The constructor leaves this null. It is filled in while the description is read, through the
    // field registered in ClassInfo.
    tk::TEdit* Edit1 = nullptr;

    // These are static because CreateForm makes the object itself: a test has no instance to
    // prepare beforehand, and after a failed construction none is left to ask. They outlive each
    // test, so SetUp resets them.
    static inline bool throwInConstructor = false;
    // Counts constructor entries, including those that end in an exception.
    static inline int constructed = 0;
    static inline bool referenceSetInConstructor = false;
    static inline bool referenceSetWhileLoading = false;
};

// The variable handed to CreateForm. The form compares it with its own address to learn whether it
// was already published.
TProbeForm* ProbeForm = nullptr;

TProbeForm::TProbeForm(tk::TComponent* owner) : TForm(owner)
{
    ++constructed;
    // Recorded before the possible throw, so the tests of failed construction can read it too.
    referenceSetInConstructor = ProbeForm == this;
    if (throwInConstructor) throw tk::Exception("The probe form refuses to be built");
}

void TProbeForm::Loaded()
{
    // The base class finishes its own part first, so the check below sees the state a derived form
    // would normally work with.
    TForm::Loaded();
    referenceSetWhileLoading = ProbeForm == this && Edit1 != nullptr;
}

// The description is built once, on the first call, and the same object is returned afterwards.
// The name given to Field has to equal the component's name in the stored form, here Edit1, or the
// pointer has nothing to be matched with.
const tk::TClass& TProbeForm::ClassInfo()
{
    static const tk::TClass info =
        tk::ClassBuilder<TProbeForm, tk::TForm>("TProbeForm").Field<&TProbeForm::Edit1>("Edit1");
    return info;
}

// Builds the form's tree in memory: a caption and one edit box. Tests turn it into a stream with
// Write, and can alter a copy first to make a description that is wrong in just one place.
ComponentNode ProbeDescription()
{
    ComponentNode edit;
    edit.className = "TEdit";
    edit.name = "Edit1";
    ComponentNode form;
    form.className = "TProbeForm";
    form.name = "ProbeForm";
    tk::tpf0::Value caption;
    caption.type = ValueType::String;
    caption.text = "Probe";
    form.properties.push_back({"Caption", caption});
    form.children.push_back(edit);
    return form;
}

// The message ends in a full stop of its own, so the error box adds none and the tail follows
// directly.
const char* const kMissingResource =
    "Form resource TForm1 not found. For resourceless forms CreateNew constructor must be used. See the "
    "global variable RequireDerivedFormResource.";

class CreateForm : public ::testing::Test {
protected:
    // Also called by hand between the cases of one test, so it must put back everything a case may
    // change in the probe form.
    void SetUp() override
    {
        ProbeForm = nullptr;
        TProbeForm::throwInConstructor = false;
        TProbeForm::constructed = 0;
        TProbeForm::referenceSetInConstructor = false;
        TProbeForm::referenceSetWhileLoading = false;
        backend.executableName = "potoki";
    }
    void TearDown() override
    {
        // The switch is global to the process; left changed, it would affect tests that run later.
        tk::RequireDerivedFormResource = savedSwitch;
        ProbeForm = nullptr;
        tk::ReopenSynchronize();
    }

    // Initialized with the fixture, before any test body can change the switch, so it holds the
    // value to go back to.
    const bool savedSwitch = tk::RequireDerivedFormResource;
    // Declared before app, so it is constructed first and destroyed last. The application and the
    // forms it still owns go away while the backend exists; swapping the two lines would break
    // that.
    fake::Backend backend;
    tk::TApplication app{nullptr};
};

TEST_F(CreateForm, TheReferenceIsSetBeforeTheConstructorRuns)
{
    // The resource goes by the class name in capitals, not by the name of the form or of the
    // variable.
    backend.AddResource("TPROBEFORM", tk::tpf0::Write(ProbeDescription()));
    app.CreateForm(ProbeForm);
    ASSERT_NE(ProbeForm, nullptr);
    EXPECT_TRUE(TProbeForm::referenceSetInConstructor);
    EXPECT_TRUE(TProbeForm::referenceSetWhileLoading);
    EXPECT_EQ(ProbeForm->ClassName(), "TProbeForm");
    EXPECT_EQ(ProbeForm->Caption(), "Probe");
    EXPECT_EQ(ProbeForm->Owner(), &app);
    // Fatal, since the next line takes the component at index 0.
    ASSERT_EQ(app.ComponentCount(), 1u);
    EXPECT_EQ(app.Components(0), ProbeForm);
    EXPECT_EQ(app.MainForm(), ProbeForm);
    EXPECT_TRUE(backend.errorBoxes.empty());
    EXPECT_EQ(backend.windows.size(), 2u) << "the form's and its edit box's";
}

// Two plain forms, which need no stored description, so only the order of creation can decide. The
// second one joins the application's components but does not replace the main form.
TEST_F(CreateForm, TheFirstFormCreatedIsTheMainForm)
{
    tk::TForm* first = nullptr;
    tk::TForm* second = nullptr;
    app.CreateForm(first);
    app.CreateForm(second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(app.MainForm(), first);
    EXPECT_EQ(app.ComponentCount(), 2u);
}

// Failures: the constructor throws, or the stored description is damaged or names what does not
// exist. Each is reported in the error box and leaves the reference empty, no form and no window.
TEST_F(CreateForm, AFailedConstructionLeavesTheReferenceEmpty)
{
    struct Case {
        const char* what;
        // Runs after the reset, so each case sets up its own fault and nothing else.
        std::function<void()> arrange;
        const char* message;  // the start of the box's text
    };
    const Case cases[] = {
        {"the constructor throws", [] { TProbeForm::throwInConstructor = true; },
         "The probe form refuses to be built."},
        {"the description is cut short",
         [this] {
             std::vector<std::byte> stream = tk::tpf0::Write(ProbeDescription());
             // The edit box has no properties, so the stream ends in three zero bytes: the end of
             // its properties, of its children and of the form's children. Cutting three bytes
             // removes just these marks and leaves every name and value whole.
             stream.resize(stream.size() - 3);
             backend.AddResource("TPROBEFORM", stream);
         },
         ""},
        {"the description is no stream at all",
         [this] { backend.AddResource("TPROBEFORM", {std::byte{'M'}, std::byte{'Z'}}); }, ""},
        {"the description names an unknown class",
         [this] {
             ComponentNode description = ProbeDescription();
             description.children[0].className = "TMemo";
             backend.AddResource("TPROBEFORM", tk::tpf0::Write(description));
         },
         "Class TMemo not found"},
        {"the description is of another form",
         [this] {
             ComponentNode description = ProbeDescription();
             description.className = "TForm1";
             backend.AddResource("TPROBEFORM", tk::tpf0::Write(description));
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the flag set by the first case; otherwise the constructor would throw in the
        // later ones too and their descriptions would never be read.
        SetUp();
        backend.errorBoxes.clear();
        c.arrange();
        app.CreateForm(ProbeForm);
        EXPECT_EQ(ProbeForm, nullptr);
        // Exactly one in every case: a bad description is noticed only after the constructor has
        // run, so the finished form has to be taken down again.
        EXPECT_EQ(TProbeForm::constructed, 1);
        EXPECT_TRUE(TProbeForm::referenceSetInConstructor);
        // The form must also be gone from the application's list, or the application would keep a
        // pointer to a destroyed object.
        EXPECT_EQ(app.ComponentCount(), 0u);
        EXPECT_EQ(app.MainForm(), nullptr);
        EXPECT_TRUE(backend.windows.empty());
        ASSERT_EQ(backend.errorBoxes.size(), 1u);
        EXPECT_EQ(backend.errorBoxes[0].caption, "potoki");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An empty expected message matches any text, which leaves the wording open for
        // those cases.
        EXPECT_EQ(backend.errorBoxes[0].text.rfind(c.message, 0), 0u) << backend.errorBoxes[0].text;
        EXPECT_NE(backend.errorBoxes[0].text.find("Press OK to ignore"), std::string::npos);
    }
}

// The first attempt fails in the constructor and the second succeeds. The main form must be taken
// from a form that was completed, not from the first attempt.
TEST_F(CreateForm, AFailedFirstFormDoesNotBlockTheNextFromBeingMain)
{
    TProbeForm::throwInConstructor = true;
    app.CreateForm(ProbeForm);
    ASSERT_EQ(ProbeForm, nullptr);
    TProbeForm::throwInConstructor = false;
    backend.AddResource("TPROBEFORM", tk::tpf0::Write(ProbeDescription()));
    app.CreateForm(ProbeForm);
    ASSERT_NE(ProbeForm, nullptr);
    EXPECT_EQ(app.MainForm(), ProbeForm);
}

// No resource is added, so the derived form has no description. The refusal goes to the error box,
// and a later Run has no main form to work with.
TEST_F(CreateForm, WithoutItsDescriptionADerivedFormIsRefusedWhenRequired)
{
    tk::RequireDerivedFormResource = true;
    TForm1* form = nullptr;
    app.CreateForm(form);
    EXPECT_EQ(form, nullptr);
    EXPECT_TRUE(backend.windows.empty()) << "no window is created for a refused form";
    EXPECT_EQ(app.MainForm(), nullptr);
    ASSERT_EQ(backend.errorBoxes.size(), 1u);
    EXPECT_EQ(backend.errorBoxes[0].caption, "potoki");
    EXPECT_EQ(backend.errorBoxes[0].text,
              std::string(kMissingResource) +
                  "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Cancel to kill the program.");
    try {
        app.Run();
        FAIL() << "Run went on without a main form";
    } catch (const fake::Halted& halted) {
        // The fake backend throws Halted where a real one would end the process, which lets the
        // test read the exit code. It is 1 here, unlike the 0 after Cancel in the error box.
        EXPECT_EQ(halted.exitCode, 1);
    }
    EXPECT_TRUE(backend.windows.empty());
}

TEST_F(CreateForm, TheMissingDescriptionRaisesEResNotFound)
{
    tk::RequireDerivedFormResource = true;
    TForm1 form(nullptr);
    try {
        // Called directly on a form without an owner. CreateForm would turn the exception into an
        // error box, and its type could not be checked.
        form.ReadStoredForm(TForm1::ClassInfo());
        FAIL() << "no exception";
    } catch (const tk::EResNotFound& e) {
        EXPECT_EQ(e.Message(), kMissingResource);
    }
    EXPECT_TRUE(backend.windows.empty());
}

// With the switch off, the missing description is no error: the form is made and becomes the main
// form, but has no components, its Edit1 stays null and its own window is the only one.
TEST_F(CreateForm, WithoutItsDescriptionADerivedFormIsEmptyWhenNotRequired)
{
    tk::RequireDerivedFormResource = false;
    TForm1* form = nullptr;
    app.CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ComponentCount(), 0u);
    EXPECT_EQ(form->Edit1, nullptr);
    EXPECT_EQ(form->ClassName(), "TForm1");
    EXPECT_EQ(app.MainForm(), form);
    EXPECT_TRUE(backend.errorBoxes.empty());
    EXPECT_EQ(backend.windows.size(), 1u);
}

// The switch is on and no resource exists, yet the box stays empty, because the requirement
// concerns classes derived from TForm and not TForm itself.
TEST_F(CreateForm, APlainFormNeedsNoDescription)
{
    tk::RequireDerivedFormResource = true;
    tk::TForm* form = nullptr;
    app.CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(backend.errorBoxes.empty());
}

TEST_F(CreateForm, RunShowsTheMainFormAndHandlesEventsUntilTerminated)
{
    backend.AddResource("TPROBEFORM", tk::tpf0::Write(ProbeDescription()));
    app.CreateForm(ProbeForm);
    ASSERT_NE(ProbeForm, nullptr);
    auto* window = static_cast<fake::Window*>(ProbeForm->Native());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->visible);
    bool visibleInLoop = false;
    int handled = 0;
    // Posted before Run, so it is handled once the loop turns. The visibility is stored from
    // inside the loop because only there does it show that the form appeared before the first
    // event.
    backend.Post([&] {
        visibleInLoop = window->visible && ProbeForm->Visible();
        ++handled;
    });
    backend.Post([&] { ++handled; });
    // Queued last, so both counting messages come before it. It is also what lets Run return.
    backend.Post([&] { app.Terminate(); });
    app.Run();
    EXPECT_TRUE(visibleInLoop);
    EXPECT_EQ(handled, 2);
    EXPECT_TRUE(app.Terminated());
}

// --- The error box ----------------------------------------------------------------------------

TEST(ErrorBoxText, AddsAFullStopOnlyWhereTheMessageLacksOne)
{
    const std::string tail = "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Cancel to kill the program.";
    struct Case {
        const char* message;
        std::string text;
    };
    // Only the very last character counts. "Wait..." is left alone, while "ends. " closes with a
    // space and gets another full stop, and so do texts ending in a question mark, an exclamation
    // mark or a line break. An empty message becomes a lone full stop.
    const Case cases[] = {
        {"abc", "abc." + tail},
        {"abc.", "abc." + tail},
        {"", "." + tail},
        {"Really?", "Really?." + tail},
        {"Stop!", "Stop!." + tail},
        {"Wait...", "Wait..." + tail},
        {"line\n", "line\n." + tail},
        {"ends. ", "ends. ." + tail},
        {"Ошибка", "Ошибка." + tail},
        {"100%s done", "100%s done." + tail},  // the message is text, not a pattern
        {"50%% off", "50%% off." + tail},
        {"Thread creation error: Not enough memory", "Thread creation error: Not enough memory." + tail},
    };
    for (const Case& c : cases) EXPECT_EQ(tk::ErrorBoxText(c.message), c.text) << "'" << c.message << "'";
}

class ExceptionHandling : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before Initialize so that the name is in place whenever the application takes its
        // title from it.
        backend.executableName = "potoki";
        app.Initialize();
    }

    fake::Backend backend;
    tk::TApplication app{nullptr};
};

// A class derived from EAbort, to check that the silent treatment goes by base class and not by
// the exact type.
class ESilent : public tk::EAbort {
public:
    using EAbort::EAbort;
};

TEST_F(ExceptionHandling, AbortIsIgnoredSilently)
{
    backend.errorBoxAnswer = tk::MessageBoxResult::Cancel;  // would halt if a box were shown
    app.HandleException(std::make_exception_ptr(tk::EAbort("quiet")));
    app.HandleException(std::make_exception_ptr(ESilent("quieter")));
    EXPECT_TRUE(backend.errorBoxes.empty());
}

TEST_F(ExceptionHandling, AnythingElseShowsOneBoxAndOkGoesOn)
{
    struct Case {
        const char* what;
        std::exception_ptr error;
        // The bare message; the expected box text is made from it with ErrorBoxText, whose own
        // rules are tested separately.
        std::string message;
    };
    // The last case throws a plain int, which carries no message, so a fixed text has to stand in
    // for it.
    const Case cases[] = {
        {"library exception", std::make_exception_ptr(tk::EThread("Thread creation error: Not enough memory")),
         "Thread creation error: Not enough memory"},
        {"plain library exception", std::make_exception_ptr(tk::Exception("Done.")), "Done."},
        {"standard exception", std::make_exception_ptr(std::runtime_error("disk on fire")), "disk on fire"},
        {"not an exception class", std::make_exception_ptr(42), "Unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend.errorBoxes.clear();
        app.HandleException(c.error);  // returns: OK
        ASSERT_EQ(backend.errorBoxes.size(), 1u);
        EXPECT_EQ(backend.errorBoxes[0].caption, "potoki");
        EXPECT_EQ(backend.errorBoxes[0].text, tk::ErrorBoxText(c.message));
    }
}

// Cancel must not return to the caller. The box is shown once and the process then ends with code
// 0.
TEST_F(ExceptionHandling, CancelEndsTheProgramWithExitCodeZero)
{
    backend.errorBoxAnswer = tk::MessageBoxResult::Cancel;
    try {
        app.HandleException(std::make_exception_ptr(std::runtime_error("fatal")));
        FAIL() << "went on after Cancel";
    } catch (const fake::Halted& halted) {
        EXPECT_EQ(halted.exitCode, 0);
    }
    EXPECT_EQ(backend.errorBoxes.size(), 1u);
}

TEST_F(ExceptionHandling, TheTitleIsTheExecutableName)
{
    EXPECT_EQ(app.Title(), "potoki");
}

// An exception from a button's OnClick, raised while the event loop dispatches the click.
class ClickHandlerFails : public ExceptionHandling {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the application must be initialized before controls
        // are made.
        ExceptionHandling::SetUp();
        // The form is passed as the owner, so nothing here deletes the button.
        auto* button = new tk::TButton(&form);
        button->SetParent(&form);
        // The handler captures nothing and therefore works through the static members. The click
        // is counted before the throw, so failed clicks count too.
        button->OnClick = tk::TNotifyEvent(&form, [](tk::TObject*, tk::TObject*) {
            ++clicks;
            toThrow();
        });
        form.CreateHandle();
        // The native window is asked for only after CreateHandle, which makes the windows.
        window = static_cast<fake::Window*>(button->Native());
        clicks = 0;
    }

    static inline int clicks = 0;
    // Each test puts its own exception here and clears it at the end, as a static value would
    // otherwise carry over into the next test.
    static inline std::function<void()> toThrow;
    // Belongs to the derived fixture, so it is destroyed before the application and the backend it
    // relies on.
    tk::TForm form{nullptr};
    fake::Window* window = nullptr;
};

TEST_F(ClickHandlerFails, TheErrorReachesTheBoxAndTheLoopGoesOn)
{
    struct Case {
        const char* what;
        std::function<void()> raise;
        const char* shown;  // null: no box
    };
    const Case cases[] = {
        {"library exception", [] { throw tk::Exception("handler failed"); }, "handler failed"},
        {"standard exception", [] { throw std::logic_error("bad logic"); }, "bad logic"},
        {"abort", [] { throw tk::EAbort("never mind"); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend.errorBoxes.clear();
        toThrow = c.raise;
        backend.Post([this] { window->Click(); });
        bool later = false;
        std::size_t boxesBeforeLater = 0;
        // This second message waits behind the click. That it runs shows the loop survived the
        // exception, and the number of boxes it sees shows whether the error was reported at once
        // or later.
        backend.Post([&] {
            later = true;
            boxesBeforeLater = backend.errorBoxes.size();
        });
        app.ProcessMessages();  // until nothing is pending
        if (c.shown) {
            ASSERT_EQ(backend.errorBoxes.size(), 1u);
            EXPECT_EQ(backend.errorBoxes[0].caption, "potoki");
            EXPECT_EQ(backend.errorBoxes[0].text, tk::ErrorBoxText(c.shown));
        } else {
            EXPECT_TRUE(backend.errorBoxes.empty());
        }
        EXPECT_TRUE(later) << "the loop stopped after the failed handler";
        // For the abort case both numbers are 0; for the other two both must be 1.
        EXPECT_EQ(boxesBeforeLater, backend.errorBoxes.size()) << "the box came only after the next message";
    }
    // One click for each case, so every handler ran once and none of the passing checks came from
    // a click that was never delivered.
    EXPECT_EQ(clicks, 3);
    toThrow = nullptr;
}

TEST_F(ClickHandlerFails, CancelInTheBoxEndsTheProgram)
{
    toThrow = [] { throw tk::Exception("handler failed"); };
    backend.errorBoxAnswer = tk::MessageBoxResult::Cancel;
    backend.Post([this] { window->Click(); });
    try {
        // Handles the posted click alone. Halted has to travel out through the dispatching code to
        // reach the test, so it must not be treated as one more handler error.
        app.HandleMessage();
        FAIL() << "went on after Cancel";
    } catch (const fake::Halted& halted) {
        EXPECT_EQ(halted.exitCode, 0);
    }
    ASSERT_EQ(backend.errorBoxes.size(), 1u);
    EXPECT_EQ(backend.errorBoxes[0].text, tk::ErrorBoxText("handler failed"));
    toThrow = nullptr;
}

}  // namespace
