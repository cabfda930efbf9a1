// Text between the library (UTF-8) and the system (UTF-16), and the system's text for its errors.
#include "toolkit/win32/win32_internal.h"

namespace tk::win32 {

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
