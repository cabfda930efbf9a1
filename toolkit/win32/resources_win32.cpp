// What the program finds in and about its executable (its resources, its name), and the error box.
#include "toolkit/win32/win32_internal.h"

namespace tk::win32 {

// Reads from the running executable through the null module handle and shows the error box, with
// Widen and Narrow converting the text. The functions share no state.
std::optional<std::span<const std::byte>> ResourceData(std::string_view name)
{
    const HRSRC info = ::FindResourceW(nullptr, Widen(name).c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!info) return std::nullopt;
    const HGLOBAL resource = ::LoadResource(nullptr, info);
    const void* data = resource ? ::LockResource(resource) : nullptr;
    if (!data) return std::nullopt;
    // A view into the loaded module, not a copy: nothing to free, valid while the executable stays
    // mapped.
    return std::span<const std::byte>(static_cast<const std::byte*>(data), ::SizeofResource(nullptr, info));
}

std::string ExecutableName()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer's size means a path cut off, so 260 characters grow to 520;
        // failure gives 0 and an empty name.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of(L'.');
    // Only the last extension goes: "app.v2.exe" gives "app.v2", while ".tool" stays whole.
    if (dot != std::wstring::npos && dot > 0) name.resize(dot);
    return Narrow(name);
}

MessageBoxResult ShowErrorBox(std::string_view caption, std::string_view text)
{
    const int answer =
        ::MessageBoxW(::GetActiveWindow(), Widen(text).c_str(), Widen(caption).c_str(), MB_ICONERROR | MB_OKCANCEL);
    return answer == IDCANCEL ? MessageBoxResult::Cancel : MessageBoxResult::Ok;
}

}  // namespace tk::win32
