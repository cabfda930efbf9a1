// The GTK back end: each entry of the platform interface, done by the file of its job.
//   loop_gtk.cpp       the event loop and the main thread's wake-up
//   window_gtk.cpp     forms and controls; font_gtk.cpp their fonts
//   ../posix/         threads (thread_posix.cpp) and the futex waits (sync_futex.cpp)
//   resources_gtk.cpp  linked resources, the icon, the program's name, the error box, the end
#include "toolkit/gtk/gtk_backend.h"
#include "toolkit/posix/thread_posix.h"

namespace tk {

namespace {

class GtkBackend final : public Backend {
public:
    void Initialize(LoopEvents& events) override { gtk::loop::Initialize(events); }
    void Detach() override { gtk::loop::Detach(); }

    std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params) override
    {
        return gtk::CreateWindow(params);
    }
    int ScreenDpi(const Bounds& /*where*/) override { return gtk::TextDpi(); }

    bool Pump(bool mayWait) override { return gtk::loop::Pump(mayWait); }
    bool Wake() override { return gtk::loop::Wake(); }
    bool WakeLater() override { return gtk::loop::WakeLater(); }

    std::unique_ptr<OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument) override
    {
        return posix::CreatePosixThread(stackSize, entry, argument);
    }
    bool IsMainThread() const override { return gtk::loop::IsMainThread(); }

    std::optional<std::span<const std::byte>> ResourceData(std::string_view name) override
    {
        return gtk::LinkedData(name);
    }
    std::string ExecutableName() override { return gtk::ExecutableName(); }
    MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text) override
    {
        return gtk::ShowErrorBox(caption, text);
    }
    [[noreturn]] void Halt(int exitCode) override { gtk::Halt(exitCode); }
};

}  // namespace

Backend& PlatformBackend()
{
    // Never destroyed: threads still running while the process ends may reach it.
    static GtkBackend* const backend = new GtkBackend;
    return *backend;
}

}  // namespace tk
