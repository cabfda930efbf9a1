// The Windows back end's windows on the system itself (under Wine, in a private X server): the
// program's edits are the system's own, its class left as it was for the rest of the process, and
// a font the program replaces is released for good.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
