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

// Typing as a window takes it. RecordTyping, run on a thread of its own with a window handle as
// its argument, subclasses that window: from then on each WM_CHAR the window handles is counted in
// the exported TypingRecord, with the window's text right after it. The probe reads the record
// from outside (ReadProcessMemory), so watching sends the program no messages. The DLL then stays
// loaded until the program ends. (A text that the program rewrites all the time shows typed
// letters only for moments, and reading it often from another program delays its input.)
constexpr int kTypingText = 64;

struct TypingRecord {
    std::uint32_t chars;                // WM_CHARs handled since recording began
    wchar_t typed[kTypingText];         // those characters, the first kTypingText - 1 of them
    wchar_t textAfter[kTypingText];     // the window's text right after the last one
};

constexpr const char* kRecordTypingName = "RecordTyping";
constexpr const char* kTypingRecordName = "TypingRecord";

}  // namespace fontspy
