// The Windows back end on the Win32 API: the platform's Backend, which ties together the files
// that do its jobs (win32_internal.h lists them) and holds what they share: the application
// listening, the main thread, the loop and the default fonts.
#include "toolkit/win32/win32_internal.h"

#include <atomic>
#include <map>

namespace tk {

namespace win32 {

namespace {

class Win32Backend final : public Backend {
public:
    // The main thread is the one that calls Initialize, whichever thread first made this object.
    // Until then no thread is: a hand-over is queued, and waits until the main thread serves it.
    void Initialize(LoopEvents& events) override
    {
        events_ = &events;
        mainThread_.store(::GetCurrentThreadId(), std::memory_order_release);
        loop_.CreateWakeTarget();
    }

    void Detach() override { events_ = nullptr; }

    std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params) override
    {
        return NewWindow(params);
    }

    int ScreenDpi(const Bounds& where) override
    {
        // The form's corner where it will be, roughly: at the system's DPI.
        return ScreenDpiAt({::MulDiv(where.left, SystemDpi(), kDesignDpi), ::MulDiv(where.top, SystemDpi(), kDesignDpi)});
    }

    bool Pump(bool mayWait) override { return loop_.Pump(mayWait); }
    bool Wake() override { return loop_.Wake(); }
    bool WakeLater() override { return loop_.WakeLater(); }

    std::unique_ptr<OsThread> CreateThread(std::size_t stackSize, void (*entry)(void*), void* argument) override
    {
        return NewThread(stackSize, entry, argument);
    }

    bool IsMainThread() const override
    {
        return ::GetCurrentThreadId() == mainThread_.load(std::memory_order_acquire);
    }

    std::optional<std::span<const std::byte>> ResourceData(std::string_view name) override
    {
        return win32::ResourceData(name);
    }
    std::string ExecutableName() override { return win32::ExecutableName(); }
    MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text) override
    {
        return win32::ShowErrorBox(caption, text);
    }

    [[noreturn]] void Halt(int exitCode) override { ::ExitProcess(static_cast<UINT>(exitCode)); }

    LoopEvents* Events() const { return events_; }
    MessageLoop& Loop() { return loop_; }
    // One font per DPI that windows were shown at, kept while the process runs.
    HFONT DefaultFont(int dpi)
    {
        UniqueFont& font = defaultFonts_[dpi];
        if (!font)
            if (const std::optional<LOGFONTW> message = MessageFontForDpi(dpi)) font.reset(::CreateFontIndirectW(&*message));
        return font ? font.get() : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }

private:
    std::atomic<DWORD> mainThread_{0};  // no thread has the id 0
    LoopEvents* events_ = nullptr;
    MessageLoop loop_;
    std::map<int, UniqueFont> defaultFonts_;
};

Win32Backend& TheBackend()
{
    // Never destroyed: threads still running while the process ends may reach it.
    static Win32Backend* const backend = new Win32Backend;
    return *backend;
}

}  // namespace

LoopEvents* AttachedEvents()
{
    return TheBackend().Events();
}

HFONT DefaultFont(int dpi)
{
    return TheBackend().DefaultFont(dpi);
}

MessageLoop& TheLoop()
{
    return TheBackend().Loop();
}

}  // namespace win32

Backend& PlatformBackend()
{
    return win32::TheBackend();
}

}  // namespace tk
