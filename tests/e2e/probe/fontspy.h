// What probe.exe and fontspy.dll exchange through the memory of the program under test.
//
// Wine does not carry WM_GETFONT across processes (and a font handle means nothing in another
// process anyway), so the probe loads fontspy.dll into the program and runs ReadFonts there on a
// thread of its own: it asks each window for its font and writes the answers back into the block.
#pragma once

#include <windows.h>

#include <cstdint>

namespace fontspy {

constexpr int kMaxWindows = 16;

struct Answer {
    std::uint32_t status;      // one of the Status values
    std::uint32_t isGuiFont;   // the font is the stock DEFAULT_GUI_FONT of the process
    LOGFONTW requested;        // what the control's font asks for
    wchar_t used[LF_FACESIZE]; // the face the font system picked for it (GetTextFaceW)
    std::int32_t usedHeight;   // TEXTMETRIC: cell height, ascent and weight of the font picked
    std::int32_t usedAscent;
    std::int32_t usedWeight;
    std::uint32_t usedCharset;
    wchar_t usedFamily[LF_FULLFACESIZE];  // the family of the font file behind it
    std::int32_t textWidth;               // the window's own text drawn in this font
    std::int32_t textHeight;
};

enum Status : std::uint32_t { kUnset = 0, kFont = 1, kSystemFont = 2, kNoWindow = 3, kTimeout = 4, kNoObject = 5 };

struct Block {
    std::uint32_t count;
    std::uint32_t windows[kMaxWindows];  // HWND values (32 bits wide in 64-bit processes too)
    Answer answers[kMaxWindows];
};

// Exported by fontspy.dll; the thread's argument is a Block in the process that loaded it.
using ReadFontsProc = DWORD(WINAPI*)(void* block);
constexpr const char* kReadFontsName = "ReadFonts";

}  // namespace fontspy
