// Captions with Windows' mnemonic marks as GTK takes them (toolkit/gtk/mnemonic_gtk.h).
#include <gtest/gtest.h>

#include "toolkit/gtk/mnemonic_gtk.h"

namespace {

TEST(MnemonicCaption, WindowsMarksBecomeGtks)
{
    struct Case {
        const char* caption;
        const char* gtk;
    };
    const Case cases[] = {
        {"Старт потока", "Старт потока"},  // the program's own captions: no mark, unchanged
        {"Результат", "Результат"},
        {"", ""},
        {"&Start", "_Start"},              // the mnemonic
        {"Sta&rt", "Sta_rt"},
        {"&Старт", "_Старт"},              // a character of more than one byte
        {"Tom && Jerry", "Tom & Jerry"},   // a literal "&"
        {"&&Start", "&Start"},             // ... which marks nothing
        {"&&&Start", "&_Start"},
        {"snake_case", "snake__case"},     // a literal "_" stays one
        {"&snake_case", "_snake__case"},
        {"&One &Two", "_One Two"},         // GTK has one mnemonic a caption: the first
        {"Start&", "Start"},               // a mark of nothing goes
        {"&_", "___"},                     // "_" cannot be GTK's mnemonic: shown as "_"
    };
    for (const Case& c : cases) EXPECT_EQ(tk::gtk::MnemonicCaption(c.caption), c.gtk) << c.caption;
}

}  // namespace
