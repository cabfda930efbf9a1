// Forms and the application object.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "toolkit/backend.h"
#include "toolkit/controls.h"
#include "toolkit/handover.h"

namespace tk {

// When on, a form class derived from TForm must have a stored description (an RCDATA resource
// named after the class, upper-cased) and fails to construct without one.
extern bool RequireDerivedFormResource;

// A top-level window. Its Left/Top place the outer frame on the screen; Width/Height, like
// ClientWidth/ClientHeight, give the size of the client area (the frame is added outside).
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    static const TClass& ClassInfo();

    std::string Caption() const { return Text(); }
    void SetCaption(std::string_view caption) { SetText(caption); }

    void Show();
    // Closes the form; closing the application's main form ends the event loop.
    void Close();
    bool Visible() const { return visible_; }

    // Reads the stored description of `info` (the most derived class of this form) into this
    // form. EResNotFound when there is none and RequireDerivedFormResource is on.
    void ReadStoredForm(const TClass& info);

protected:
    WindowKind Kind() const override { return WindowKind::Form; }
    void NativeCloseRequest() override { Close(); }

private:
    bool visible_ = false;
    std::string lclVersion_;
};

// The message of the application's error box for an exception with `message`.
std::string ErrorBoxText(std::string_view message);

class TApplication : public TComponent, private LoopEvents {
public:
    explicit TApplication(TComponent* owner);
    ~TApplication() override;

    static const TClass& ClassInfo();

    // Sets up the platform's event loop.
    void Initialize();

    // Creates a form of class T owned by the application and stores it in `reference`, which is
    // set before T's constructor runs (so it is set while the stored description is read) and set
    // back to null if construction fails. The first form created becomes the main form. A failure
    // is reported through HandleException.
    template <class T>
    void CreateForm(T*& reference);

    // Shows the main form and handles events until it has closed. Without a main form (its
    // creation failed and was reported) the program ends with exit code 1.
    void Run();

    // Handles pending messages without waiting until none is left, then runs the hand-overs
    // queued by worker threads.
    void ProcessMessages();
    // One pass of the platform's event loop: handles what is pending, serves the hand-overs, and
    // when there was nothing to do sleeps until something comes.
    void HandleMessage();

    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    TForm* MainForm() const { return mainForm_; }
    // The title: by default the executable's name without path or extension.
    std::string Title() const;

    // The default handling of an exception from an event handler: EAbort is ignored; anything
    // else is shown in the error box, where OK goes on and Cancel ends the program at once.
    void HandleException(const std::exception_ptr& error);
    void ShowException(const std::exception_ptr& error);

private:
    // What the platform's loop tells (backend.h).
    void MainThreadWoken(bool inOwnLoop) override;
    bool EndPassNow() override;
    bool PassEnded(const std::function<void()>& showServed) override;
    bool AboutToSleep() override;
    void Woke() override;
    void CallbackEntered() override;
    void CallbackLeft() override;
    void CallbackFailed(std::exception_ptr error) override { HandleException(error); }
    void FormCreated(TForm& form);

    bool initialized_ = false;
    std::chrono::steady_clock::time_point lastServed_{};
    bool processingMessages_ = false;  // inside ProcessMessages: a pass's end serves nothing
    std::optional<MainThreadAt> asleep_;  // from AboutToSleep to Woke
    bool terminated_ = false;
    TForm* mainForm_ = nullptr;
};

// The program's application object: made when the library starts, released when it ends.
extern TApplication* Application;

template <class T>
void TApplication::CreateForm(T*& reference)
{
    static_assert(std::is_base_of_v<TForm, T>, "CreateForm makes forms");
    // Allocate first and publish the reference, then construct in place.
    void* storage = ::operator new(sizeof(T));
    reference = static_cast<T*>(storage);
    T* form = nullptr;
    try {
        form = ::new (storage) T(this);
    } catch (...) {
        ::operator delete(storage);
        reference = nullptr;
        HandleException(std::current_exception());
        return;
    }
    try {
        form->SetClassType(T::ClassInfo());
        form->ReadStoredForm(T::ClassInfo());
        form->AfterConstruction();
        FormCreated(*form);
    } catch (...) {
        delete form;
        reference = nullptr;
        HandleException(std::current_exception());
    }
}

}  // namespace tk
