// A caption as Windows writes it, as GTK wants it: on Windows "&x" makes x the mnemonic
// (underlined; Alt+x presses the button, or moves the focus on from a label) and "&&" is a
// literal "&"; GTK marks the mnemonic with "_" instead, and a literal "_" is "__". Pure text
// work, no GTK call (tests/gtk/mnemonic_test.cpp).
#pragma once

#include <string>
#include <string_view>

namespace tk::gtk {

// GTK takes one mnemonic per caption: the first "&x" is it, and a later "&" before a character
// only goes (Windows underlines each such character, and any of them is the mnemonic there). A
// lone "&" at the end, marking nothing, goes too.
inline std::string MnemonicCaption(std::string_view caption)
{
    std::string text;
    text.reserve(caption.size() + 1);
    bool marked = false;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        const char c = caption[i];
        if (c == '_') {
            text += "__";
        } else if (c != '&') {
            text += c;
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            text += '&';
            ++i;
        } else if (i + 1 < caption.size() && !marked) {
            text += '_';
            marked = true;
        }
    }
    return text;
}

}  // namespace tk::gtk
