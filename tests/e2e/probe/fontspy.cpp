// fontspy.dll: runs inside the program under test, loaded there by probe.exe (see fontspy.h).
#ifndef UNICODE
#define UNICODE
#endif
#include "fontspy.h"

#include "toolkit/win32/unique_handle.h"

#include <vector>

namespace {

class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~Selection() {
        if (old_) SelectObject(dc_, old_);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

void Read(HWND window, fontspy::Answer& answer) {
    if (!IsWindow(window)) {
        answer.status = fontspy::kNoWindow;
        return;
    }
    // Asked from a thread of our own: the window's thread answers from its message loop (or from
    // a modal one); a timeout keeps a busy program from holding this thread for ever.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_GETFONT, 0, 0, SMTO_NORMAL, 5000, &result) && GetLastError() == ERROR_TIMEOUT) {
        answer.status = fontspy::kTimeout;
        return;
    }
    HFONT font = reinterpret_cast<HFONT>(result);
    if (!font) {
        answer.status = fontspy::kSystemFont;
        font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    } else {
        answer.status = fontspy::kFont;
    }
    answer.isGuiFont = font == GetStockObject(DEFAULT_GUI_FONT);
    if (GetObjectW(font, sizeof answer.requested, &answer.requested) != sizeof answer.requested) {
        answer.status = fontspy::kNoObject;
        return;
    }
    // The device context of the screen, for asking which face a font really gets.
    const tk::win32::UniqueScreenDc dc(GetDC(nullptr));
    if (!dc.get()) return;
    Selection selected(dc.get(), font);
    GetTextFaceW(dc.get(), LF_FACESIZE, answer.used);
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc.get(), &tm)) {
        answer.usedHeight = tm.tmHeight;
        answer.usedAscent = tm.tmAscent;
        answer.usedWeight = tm.tmWeight;
        answer.usedCharset = tm.tmCharSet;
    }
    if (UINT size = GetOutlineTextMetricsW(dc.get(), 0, nullptr); size >= sizeof(OUTLINETEXTMETRICW)) {
        std::vector<unsigned char> buffer(size);
        auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
        if (GetOutlineTextMetricsW(dc.get(), size, otm)) {
            const auto offset = reinterpret_cast<UINT_PTR>(otm->otmpFamilyName);
            if (offset > 0 && offset < size)
                lstrcpynW(answer.usedFamily, reinterpret_cast<const wchar_t*>(buffer.data() + offset), LF_FULLFACESIZE);
        }
    }
    wchar_t text[256] = {};
    const int length = GetWindowTextW(window, text, 256);
    SIZE extent{};
    if (GetTextExtentPoint32W(dc.get(), text, length, &extent)) {
        answer.textWidth = extent.cx;
        answer.textHeight = extent.cy;
    }
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI ReadFonts(void* param) {
    auto* block = static_cast<fontspy::Block*>(param);
    const std::uint32_t count = block->count < fontspy::kMaxWindows ? block->count : fontspy::kMaxWindows;
    for (std::uint32_t i = 0; i < count; ++i)
        Read(reinterpret_cast<HWND>(static_cast<UINT_PTR>(block->windows[i])), block->answers[i]);
    return count;
}

extern "C" {
__declspec(dllexport) fontspy::TypingRecord TypingRecord = {};
}

namespace {

HWND g_recorded = nullptr;
WNDPROC g_original = nullptr;

LRESULT CALLBACK Recording(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const LRESULT result = CallWindowProcW(g_original, window, message, wparam, lparam);
    if (message == WM_CHAR) {
        if (TypingRecord.chars < fontspy::kTypingText - 1) TypingRecord.typed[TypingRecord.chars] = static_cast<wchar_t>(wparam);
        GetWindowTextW(window, TypingRecord.textAfter, fontspy::kTypingText);
        ++TypingRecord.chars;
    }
    return result;
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI RecordTyping(void* param) {
    const auto window = static_cast<HWND>(param);
    if (g_recorded) return g_recorded == window;  // one window per program, recorded once
    if (!IsWindow(window)) return 0;
    // Pinned: the window procedure below must outlive every FreeLibrary of the probe's.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&Recording), &self))
        return 0;
    // The original procedure is known before the window can call Recording.
    g_original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    if (!g_original || !SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Recording))) return 0;
    g_recorded = window;
    return 1;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
