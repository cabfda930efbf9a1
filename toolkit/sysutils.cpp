/*
 * Turns integers, message patterns and caught exceptions into text; the three functions are
 * independent and share no state.
 */
#include "toolkit/sysutils.h"

#include <charconv>
#include <initializer_list>

namespace tk {

std::string IntToStr(std::int32_t value)
{
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminator, so result.ptr marks the end. The longest text, -2147483648,
    // takes 11 of the 16 characters.
    return std::string(buffer, result.ptr);
}

std::string FormatS(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 's') {
                // A %s with no argument left becomes nothing, and surplus arguments are ignored. A
                // % before any other character is copied as it stands.
                if (next != args.end()) out.append(*next++);
                ++i;
                continue;
            }
            if (pattern[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

std::string ExceptionMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

}  // namespace tk
