// Text as the stored-form stream holds it: UTF-8 checked and encoded, identifiers compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tk::tpf0 {

// The offset of the first byte of `text` that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF are not well-formed), or
// std::string::npos when the whole text is well-formed.
std::size_t FindInvalidUtf8(std::string_view text);

// Appends the UTF-8 encoding of the code point `code` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, std::uint32_t code);

// Whether two words are equal ignoring ASCII case: identifiers (True/False, keywords) are.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);

}  // namespace tk::tpf0
