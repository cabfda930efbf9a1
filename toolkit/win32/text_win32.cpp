// Text between the library (UTF-8) and the system (UTF-16), the system's text for its errors,
// and the faces text is drawn in.
#include "toolkit/win32/win32_internal.h"

#include <array>
#include <map>
#include <utility>

namespace tk::win32 {

namespace {

// Stored forms name the faces of the system they were made on. Some are no part of a plain
// system (Arial Narrow comes with office programs, not with Windows, nor with Wine), and there the
// system's font mapper takes the nearest face of the family, a wider one (Arial: "Результат" in
// bold at 16 pixels is 82 pixels wide, against 65 in Arial Narrow). A face made with the same
// widths is the better stand-in where it is installed. Compared without regard to case, as the
// system compares face names.
constexpr std::array<std::pair<const wchar_t*, const wchar_t*>, 4> kSameWidths{{
    {L"Arial Narrow", L"Liberation Sans Narrow"},
    {L"Arial", L"Liberation Sans"},
    {L"Times New Roman", L"Liberation Serif"},
    {L"Courier New", L"Liberation Mono"},
}};

int CALLBACK CountFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;  // one is enough
}

bool IsInstalled(const wchar_t* face)
{
    const UniqueScreenDc dc(::GetDC(nullptr));
    if (!dc) return false;
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    ::EnumFontFamiliesExW(dc.get(), &wanted, &CountFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

}  // namespace

std::wstring InstalledFace(const std::wstring& face)
{
    // Looked up once per face: fonts installed while the program runs are not looked for.
    static std::map<std::wstring, std::wstring> chosen;
    if (const auto known = chosen.find(face); known != chosen.end()) return known->second;
    std::wstring use = face;
    for (const auto& [name, sameWidths] : kSameWidths) {
        if (::lstrcmpiW(face.c_str(), name) == 0 && !IsInstalled(name) && IsInstalled(sameWidths)) use = sameWidths;
    }
    chosen.emplace(face, use);
    return use;
}

// Converts in two calls, the first measuring and the second filling a string of that size. Lengths
// are passed explicitly, so the views need no terminator and embedded nulls pass through. System
// error texts arrive as UTF-16 and take the same way to UTF-8.
std::wstring Widen(std::string_view utf8)
{
    if (utf8.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view wide)
{
    // The system call treats a source length of 0 as an error.
    if (wide.empty()) return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                          nullptr);
    return utf8;
}

std::string SystemErrorMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast; LocalFree
    // releases it after the copy.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = length ? Narrow({buffer, length}) : "System error code " + std::to_string(code);
    if (buffer) ::LocalFree(buffer);
    // System messages usually end in a line break, unwanted inside a longer message.
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace tk::win32
