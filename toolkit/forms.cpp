#include "toolkit/forms.h"

#include <cctype>
#include <chrono>

#include "toolkit/handover.h"
#include "toolkit/handover_policy.h"
#include "toolkit/loader.h"
#include "toolkit/sysutils.h"
#include "toolkit/thread.h"

namespace tk {

bool RequireDerivedFormResource = false;

TApplication* Application = nullptr;

namespace {

// The library's start and end: the application object lives from before the program's own code
// runs until after it has returned.
struct FormsUnit {
    FormsUnit() { Application = new TApplication(nullptr); }
    ~FormsUnit()
    {
        delete Application;
        Application = nullptr;
    }
} formsUnit;

constexpr std::string_view kLineEnding = "\r\n";

}  // namespace

// --- TForm ----------------------------------------------------------------------------------

const TClass& TForm::ClassInfo()
{
    // Setters get the form, the stored value and the loader's context (which types the value).
    using Stored = const tpf0::Value&;
    using Loading = const LoadContext&;
    static const TClass info =
        ClassBuilder<TForm, TWinControl>("TForm")
            .Property("Caption", [](TForm& f, Stored v, Loading x) { f.SetCaption(x.Text(v)); })
            .Property("ClientWidth", [](TForm& f, Stored v, Loading x) { f.SetBounds({f.Left(), f.Top(), x.Int(v), f.Height()}); })
            .Property("ClientHeight", [](TForm& f, Stored v, Loading x) { f.SetBounds({f.Left(), f.Top(), f.Width(), x.Int(v)}); })
            // The version of the designer that wrote the form: kept, not used.
            .Property("LCLVersion", [](TForm& f, Stored v, Loading x) { f.lclVersion_ = x.Text(v); });
    return info;
}

TForm::TForm(TComponent* owner) : TWinControl(owner)
{
    SetClassType(ClassInfo());
}

TForm::~TForm() = default;

void TForm::ReadStoredForm(const TClass& info)
{
    std::string resourceName = info.Name();
    for (char& c : resourceName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const auto stream = GetBackend().ResourceData(resourceName)) {
        LoadComponent(*this, *stream);
    } else if (RequireDerivedFormResource && &info != &TForm::ClassInfo()) {
        throw EResNotFound(FormatS("Form resource %s not found. For resourceless forms CreateNew constructor "
                                   "must be used. See the global variable RequireDerivedFormResource.",
                                   {info.Name()}));
    }
    CreateHandle();
}

void TForm::Show()
{
    CreateHandle();
    native_->Show();
    visible_ = true;
}

void TForm::Close()
{
    if (native_) native_->Hide();
    visible_ = false;
    if (auto* application = dynamic_cast<TApplication*>(Owner()); application && application->MainForm() == this)
        application->Terminate();
}

// --- TApplication ---------------------------------------------------------------------------

std::string ErrorBoxText(std::string_view message)
{
    std::string text(message);
    if (text.empty() || text.back() != '.') text.push_back('.');
    const std::string blankLine = std::string(kLineEnding) + std::string(kLineEnding);
    return FormatS("%s%sPress OK to ignore and risk data corruption.%sPress Cancel to kill the program.",
                   {text, blankLine, kLineEnding});
}

const TClass& TApplication::ClassInfo()
{
    static const TClass info("TApplication", &TComponent::ClassInfo());
    return info;
}

TApplication::TApplication(TComponent* owner) : TComponent(owner)
{
    SetClassType(ClassInfo());
}

TApplication::~TApplication()
{
    // The windows go first, while this object is whole: destroying them still reaches it through
    // the platform's callbacks. Then the platform forgets it.
    DestroyComponents();
    mainForm_ = nullptr;
    if (initialized_) GetBackend().Detach();
}

void TApplication::Initialize()
{
    if (initialized_) return;
    GetBackend().Initialize(*this);
    initialized_ = true;
}

void TApplication::FormCreated(TForm& form)
{
    if (!mainForm_) mainForm_ = &form;
}

void TApplication::Run()
{
    Initialize();
    if (!mainForm_) GetBackend().Halt(1);
    terminated_ = false;
    mainForm_->Show();
    while (!terminated_) HandleMessage();
    // Nothing serves hand-overs any more: what is queued is dropped, its workers stay blocked.
    CloseSynchronize();
}

void TApplication::HandleMessage()
{
    Backend& backend = GetBackend();
    const auto now = std::chrono::steady_clock::now();
    const bool timers = !busy_ || now - lastTimerLook_ >= policy::kBusyTimerLook;
    if (timers) lastTimerLook_ = now;
    const bool handled = backend.ProcessMessage(timers);
    if (handled && std::chrono::steady_clock::now() - lastServed_ < policy::kServingDue) return;
    // No input pending, the end of a message-processing pass (or one overdue).
    const bool served = ServeHandOvers();
    busy_ = served;
    if (handled || served || terminated_) return;
    if (!timers) return;  // a timer may be waiting: not asleep before a look that takes it
    const MainThreadAt asleep(MainThreadPlace::Asleep);  // workers wake it with a message now
    if (QueuedHandOvers() == 0) backend.WaitMessage();
}

void TApplication::ProcessMessages()
{
    Backend& backend = GetBackend();
    while (!terminated_ && backend.ProcessMessage(true)) {
    }
    CheckSynchronize();
}

void TApplication::MainThreadWoken(bool inOwnLoop)
{
    // In our own loop the end of the pass serves what is queued, once the message queue has run
    // empty, so input is read and painted between the bursts. Somebody else's loop (a modal box,
    // a window being moved) has no such end: serve a burst there, and if workers are left waiting
    // come back once that loop has handled its input and painted.
    if (inOwnLoop)
        WakeUpArrived();
    else
        Serve(ServeFor::BurstElsewhere(policy::kServingSlice, policy::kServingLinger));
}

void TApplication::CallbackEntered()
{
    tk::CallbackEntered();
}

void TApplication::CallbackLeft()
{
    tk::CallbackLeft();
}

bool TApplication::ServeHandOvers()
{
    const MainThreadAt serving(MainThreadPlace::Serving);  // the painting is part of the burst
    const bool served = Serve(ServeFor::Burst(policy::kServingSlice, policy::kServingLinger));
    // A burst that wrote into the windows is shown at once: input keeps coming between bursts,
    // and the paint would otherwise wait for a pass with nothing else to do.
    if (served) GetBackend().PaintPending();
    lastServed_ = std::chrono::steady_clock::now();
    return served;
}

std::string TApplication::Title() const
{
    return GetBackend().ExecutableName();
}

void TApplication::HandleException(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return;
    } catch (...) {
    }
    ShowException(error);
}

void TApplication::ShowException(const std::exception_ptr& error)
{
    Backend& backend = GetBackend();
    MessageBoxResult answer;
    {
        const MainThreadAt inTheBox(MainThreadPlace::Modal);
        answer = backend.ShowErrorBox(Title(), ErrorBoxText(ExceptionMessage(error)));
    }
    if (answer == MessageBoxResult::Cancel) backend.Halt(0);
}

}  // namespace tk
