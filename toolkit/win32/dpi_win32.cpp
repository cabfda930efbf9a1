// Screen DPI. The program declares itself aware of each screen's DPI (per-monitor v2, with the
// older forms as fallbacks: see resources/potoki.manifest), so the system does not stretch its
// windows as bitmaps: the back end makes them for their DPI. The calls that know a window's or a
// screen's DPI came with Windows 8.1 and 10 (1607): they are looked up at run time, and where a
// system lacks them the classic calls stand in, which answer for the system's one DPI, as those
// systems have it.
#include "toolkit/win32/win32_internal.h"

namespace tk::win32 {

namespace {

// A function of a system DLL, or null where this system has none.
template <class Function>
Function Find(HMODULE module, const char* name)
{
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

HMODULE User32()
{
    static const HMODULE module = ::GetModuleHandleW(L"user32.dll");
    return module;
}

// Entries of DLLs the program does not import: loaded on first use, kept until the process ends.
struct DpiCalls {
    // Windows 10 1607.
    UINT(WINAPI* getDpiForWindow)(HWND) = Find<decltype(getDpiForWindow)>(User32(), "GetDpiForWindow");
    BOOL(WINAPI* adjustWindowRectExForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) =
        Find<decltype(adjustWindowRectExForDpi)>(User32(), "AdjustWindowRectExForDpi");
    BOOL(WINAPI* systemParametersInfoForDpi)(UINT, UINT, void*, UINT, UINT) =
        Find<decltype(systemParametersInfoForDpi)>(User32(), "SystemParametersInfoForDpi");
    int(WINAPI* getSystemMetricsForDpi)(int, UINT) =
        Find<decltype(getSystemMetricsForDpi)>(User32(), "GetSystemMetricsForDpi");
    // Windows 8.1 (shcore.dll): 0 is MDT_EFFECTIVE_DPI.
    UniqueLibrary shcore{::LoadLibraryW(L"shcore.dll")};
    HRESULT(WINAPI* getDpiForMonitor)(HMONITOR, int, UINT*, UINT*) =
        Find<decltype(getDpiForMonitor)>(shcore.get(), "GetDpiForMonitor");
    // Vista (the common controls of version 6, which the manifest asks for): an icon drawn down
    // from the next larger image where the resource has none of the size asked for.
    UniqueLibrary comctl32{::LoadLibraryW(L"comctl32.dll")};
    HRESULT(WINAPI* loadIconWithScaleDown)(HINSTANCE, const wchar_t*, int, int, HICON*) =
        Find<decltype(loadIconWithScaleDown)>(comctl32.get(), "LoadIconWithScaleDown");
};

const DpiCalls& Calls()
{
    static const DpiCalls calls;
    return calls;
}

}  // namespace

int SystemDpi()
{
    static const int dpi = [] {
        const UniqueScreenDc screen(::GetDC(nullptr));
        const int value = screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
        return value > 0 ? value : kDesignDpi;
    }();
    return dpi;
}

int WindowDpi(HWND hwnd, int known)
{
    if (Calls().getDpiForWindow && hwnd)
        if (const UINT dpi = Calls().getDpiForWindow(hwnd)) return static_cast<int>(dpi);
    return known > 0 ? known : SystemDpi();
}

int ScreenDpiAt(POINT point)
{
    UINT x = 0;
    UINT y = 0;
    if (Calls().getDpiForMonitor &&
        SUCCEEDED(Calls().getDpiForMonitor(::MonitorFromPoint(point, MONITOR_DEFAULTTOPRIMARY), 0, &x, &y)) && y)
        return static_cast<int>(y);
    return SystemDpi();
}

void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi)
{
    if (Calls().adjustWindowRectExForDpi &&
        Calls().adjustWindowRectExForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        return;
    // Before 1607 the system draws every frame at its own DPI.
    ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

int SystemMetricForDpi(int index, int dpi)
{
    if (Calls().getSystemMetricsForDpi) return Calls().getSystemMetricsForDpi(index, static_cast<UINT>(dpi));
    return ::MulDiv(::GetSystemMetrics(index), dpi, SystemDpi());
}

std::optional<LOGFONTW> MessageFontForDpi(int dpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (Calls().systemParametersInfoForDpi &&
        Calls().systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi)))
        return metrics.lfMessageFont;
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return std::nullopt;
    // The system's font is for the system's DPI; a window on a screen of another one scales it.
    if (dpi != SystemDpi()) metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, dpi, SystemDpi());
    return metrics.lfMessageFont;
}

UniqueIcon LoadIconOfSize(const wchar_t* name, int size)
{
    HICON icon = nullptr;
    if (Calls().loadIconWithScaleDown && SUCCEEDED(Calls().loadIconWithScaleDown(Instance(), name, size, size, &icon)))
        return UniqueIcon(icon);
    return UniqueIcon(static_cast<HICON>(::LoadImageW(Instance(), name, IMAGE_ICON, size, size, 0)));
}

}  // namespace tk::win32
