// The Windows back end's windows on the system itself (under Wine, in a private X server): the
// program's edits are the system's own, its class left as it was for the rest of the process, and
// a font the program replaces is released for good, and a form told of a new DPI hands its
// control the suggested place in the library's terms.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "toolkit/backend.h"

namespace {

HWND FindEdit(HWND form)
{
    return ::FindWindowExW(form, nullptr, L"Edit", nullptr);
}

BOOL CALLBACK FindForm(HWND hwnd, LPARAM found)
{
    wchar_t name[32] = {};
    ::GetClassNameW(hwnd, name, 32);
    if (lstrcmpW(name, L"TOwnEditForm") != 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
}

// A form with one edit, made through the back end as the library makes them.
class Win32Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXW system{};
        system.cbSize = sizeof system;
        ASSERT_TRUE(::GetClassInfoExW(nullptr, L"Edit", &system));
        styleBefore = system.style;
        tk::WindowParams formParams;
        formParams.kind = tk::WindowKind::Form;
        formParams.className = "TOwnEditForm";
        formParams.bounds = {10, 10, 200, 100};
        form = backend.CreateNativeWindow(formParams);
        tk::WindowParams editParams;
        editParams.kind = tk::WindowKind::Edit;
        editParams.parent = form.get();
        editParams.bounds = {10, 10, 150, 23};
        edit = backend.CreateNativeWindow(editParams);
        form->Show();
        ::EnumThreadWindows(::GetCurrentThreadId(), &FindForm, reinterpret_cast<LPARAM>(&formHwnd));
        ASSERT_NE(formHwnd, nullptr);
        editHwnd = FindEdit(formHwnd);
        ASSERT_NE(editHwnd, nullptr);
    }

    tk::Backend& backend = tk::PlatformBackend();
    std::unique_ptr<tk::NativeWindow> form;
    std::unique_ptr<tk::NativeWindow> edit;
    HWND formHwnd = nullptr;
    HWND editHwnd = nullptr;
    UINT styleBefore = 0;
};

TEST_F(Win32Windows, TheSystemsEditClassIsLeftAsItWas)
{
    WNDCLASSEXW system{};
    system.cbSize = sizeof system;
    ASSERT_TRUE(::GetClassInfoExW(nullptr, L"Edit", &system));
    EXPECT_EQ(static_cast<UINT>(::GetClassLongPtrW(editHwnd, GCL_STYLE)), system.style)
        << "the program's edit is not the system's";
    EXPECT_EQ(system.style, styleBefore) << "making an edit changed the system's class";
    wchar_t name[16] = {};
    ::GetClassNameW(editHwnd, name, 16);
    EXPECT_STREQ(name, L"Edit") << "it is known as an edit by its class name";
}

TEST_F(Win32Windows, AReplacedFontIsReleased)
{
    tk::FontRequest first;
    first.useDefault = false;
    first.name = "Arial";
    first.height = -16;
    edit->SetFont(first);
    edit->SetText("12345");
    ::UpdateWindow(editHwnd);  // the edit has used its font in its own context
    const auto firstFont = reinterpret_cast<HFONT>(::SendMessageW(editHwnd, WM_GETFONT, 0, 0));
    ASSERT_NE(firstFont, nullptr);
    // The font as a context holds it while the edit draws.
    const HDC own = ::GetDC(editHwnd);
    ::SelectObject(own, firstFont);
    ::ReleaseDC(editHwnd, own);
    tk::FontRequest second = first;
    second.height = -12;
    edit->SetFont(second);
    edit->SetText("67890");
    ::UpdateWindow(editHwnd);
    EXPECT_EQ(::GetObjectType(firstFont), 0u) << "the replaced font still exists";
}

// What a form's control hears of a change of DPI.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, and never deleted through its base
struct DpiEvents final : tk::WindowEvents {
    void NativeDpiChanged(int dpi, const tk::Bounds& suggested) override
    {
        heard.push_back(dpi);
        place = suggested;
    }
    std::vector<int> heard;
    tk::Bounds place;
};

TEST(Win32Dpi, AFormToldOfANewDpiReportsTheSuggestedPlaceWithTheFramesOfThatDpi)
{
    DpiEvents events;
    tk::WindowParams params;
    params.kind = tk::WindowKind::Form;
    params.className = "TDpiForm";
    params.events = &events;
    params.bounds = {10, 10, 200, 100};
    const auto form = tk::PlatformBackend().CreateNativeWindow(params);
    const HWND hwnd = ::FindWindowW(L"TDpiForm", nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(form->Dpi(), ::GetDpiForWindow(hwnd)) << "made at the DPI the system gave it";

    // As the system sends it (Windows 10 1607 on): the new DPI, and the outer rectangle it
    // suggests there. The control is told the outer corner and the client size that the frame
    // of that DPI leaves inside it.
    RECT suggested{100, 50, 100 + 330, 50 + 200};
    ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT frame{0, 0, 0, 0};
    ASSERT_TRUE(::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                                           static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_EXSTYLE)), 144));
    EXPECT_EQ(events.heard, std::vector<int>{144});
    EXPECT_EQ(events.place, (tk::Bounds{100, 50, 330 - (frame.right - frame.left), 200 - (frame.bottom - frame.top)}));
    EXPECT_EQ(form->Dpi(), 144);
    EXPECT_GT(frame.bottom - frame.top, 0) << "a title bar and a frame";
}

// --- Threads ---------------------------------------------------------------------------------

void Nothing(void*) {}

// Each of the library's seven levels is the system's own value for it.
TEST(Win32Threads, EachLevelIsTheSystemsPriority)
{
    const std::pair<tk::TThreadPriority, int> table[] = {
        {tk::tpIdle, THREAD_PRIORITY_IDLE},
        {tk::tpLowest, THREAD_PRIORITY_LOWEST},
        {tk::tpLower, THREAD_PRIORITY_BELOW_NORMAL},
        {tk::tpNormal, THREAD_PRIORITY_NORMAL},
        {tk::tpHigher, THREAD_PRIORITY_ABOVE_NORMAL},
        {tk::tpHighest, THREAD_PRIORITY_HIGHEST},
        {tk::tpTimeCritical, THREAD_PRIORITY_TIME_CRITICAL},
    };
    tk::Backend& backend = tk::PlatformBackend();
    for (const auto& [level, value] : table) {
        SCOPED_TRACE(level);
        const std::unique_ptr<tk::OsThread> thread = backend.CreateThread(65536, &Nothing, nullptr);
        thread->SetPriority(level);
        const HANDLE handle = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, thread->Id());
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(::GetThreadPriority(handle), value);
        ::CloseHandle(handle);
        thread->Resume();
        thread->Wait();
    }
}

}  // namespace
