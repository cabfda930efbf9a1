/*
 * Turns stored font properties into a font request and tells the owner when it changes. The table
 * built by ClassInfo maps property names to handlers, which read a value through the load context,
 * translate names to numbers or enum values, and call the public setters. Loading and direct calls
 * therefore take the same path: a setter stores into request_, then Changed drops the default
 * state and runs OnChange if one is set.
 */
#include "toolkit/graphics.h"

#include <array>
#include <string_view>
#include <utility>

#include "toolkit/loader.h"
#include "toolkit/sysutils.h"

namespace tk {

namespace {

// Linear search with an exact, case-sensitive match. An unknown name ends in context.Fail; no
// value follows it, so this relies on Fail not returning.
template <class T, std::size_t N>
T Lookup(const std::array<std::pair<std::string_view, T>, N>& table, const std::string& name,
         const LoadContext& context)
{
    for (const auto& [key, value] : table)
        if (key == name) return value;
    context.Fail(FormatS("Invalid property value %s", {name}));
}

constexpr std::array<std::pair<std::string_view, int>, 19> kCharsets{{
    {"ANSI_CHARSET", 0},         {"DEFAULT_CHARSET", 1},    {"SYMBOL_CHARSET", 2},
    {"MAC_CHARSET", 77},         {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129},
    {"JOHAB_CHARSET", 130},      {"GB2312_CHARSET", 134},   {"CHINESEBIG5_CHARSET", 136},
    {"GREEK_CHARSET", 161},      {"TURKISH_CHARSET", 162},  {"VIETNAMESE_CHARSET", 163},
    {"HEBREW_CHARSET", 177},     {"ARABIC_CHARSET", 178},   {"BALTIC_CHARSET", 186},
    {"RUSSIAN_CHARSET", 204},    {"THAI_CHARSET", 222},     {"EASTEUROPE_CHARSET", 238},
    {"OEM_CHARSET", 255},
}};

constexpr std::array<std::pair<std::string_view, FontPitch>, 3> kPitches{{
    {"fpDefault", FontPitch::Default}, {"fpVariable", FontPitch::Variable}, {"fpFixed", FontPitch::Fixed},
}};

// Two names share ClearType, so the request can't tell which was stored.
constexpr std::array<std::pair<std::string_view, FontQuality>, 7> kQualities{{
    {"fqDefault", FontQuality::Default},
    {"fqDraft", FontQuality::Draft},
    {"fqProof", FontQuality::Proof},
    {"fqNonAntialiased", FontQuality::NonAntialiased},
    {"fqAntialiased", FontQuality::Antialiased},
    {"fqCleartype", FontQuality::ClearType},
    {"fqCleartypeNatural", FontQuality::ClearType},
}};

}  // namespace

const TClass& TFont::ClassInfo()
{
    // Built on the first call and shared afterwards; the handlers capture nothing and get their
    // font as an argument.
    static const TClass info =
        ClassBuilder<TFont, TPersistent>("TFont")
            .Property("CharSet",
                      [](TFont& font, const tpf0::Value& value, const LoadContext& context) {
                          // A number is taken as it stands, without a check against the table: 204
                          // and RUSSIAN_CHARSET both give 204.
                          font.SetCharSet(value.IsInteger() ? context.Int(value)
                                                            : Lookup(kCharsets, context.Ident(value), context));
                      })
            .Property("Height",
                      [](TFont& font, const tpf0::Value& value, const LoadContext& context) {
                          font.SetHeight(context.Int(value));
                      })
            .Property("Name",
                      [](TFont& font, const tpf0::Value& value, const LoadContext& context) {
                          font.SetName(context.Text(value));
                      })
            .Property("Pitch",
                      [](TFont& font, const tpf0::Value& value, const LoadContext& context) {
                          font.SetPitch(Lookup(kPitches, context.Ident(value), context));
                      })
            .Property("Quality",
                      [](TFont& font, const tpf0::Value& value, const LoadContext& context) {
                          font.SetQuality(Lookup(kQualities, context.Ident(value), context));
                      })
            .Property("Style", [](TFont& font, const tpf0::Value& value, const LoadContext& context) {
                // Indexed by TFontStyle and all false at first, so a style missing from the set is
                // switched off: fsBold with fsUnderline gives true, false, true, false.
                bool styles[4] = {};
                static constexpr std::array<std::pair<std::string_view, int>, 4> kStyles{{
                    {"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline},
                    {"fsStrikeOut", fsStrikeOut},
                }};
                for (const std::string& name : context.Set(value)) styles[Lookup(kStyles, name, context)] = true;
                // One call for the four flags, so OnChange runs once per set.
                font.SetStyle(styles[fsBold], styles[fsItalic], styles[fsUnderline], styles[fsStrikeOut]);
            });
    return info;
}

void TFont::SetName(std::string name)
{
    request_.name = std::move(name);
    Changed();
}

void TFont::SetHeight(int height)
{
    // The sign matters to DescribeFont: -12 is a character height of 12 pixels, 12 a cell height,
    // and 0 keeps the default size.
    request_.height = height;
    Changed();
}

void TFont::SetCharSet(int charset)
{
    request_.charset = charset;
    Changed();
}

void TFont::SetPitch(FontPitch pitch)
{
    request_.pitch = pitch;
    Changed();
}

void TFont::SetQuality(FontQuality quality)
{
    request_.quality = quality;
    Changed();
}

void TFont::SetStyle(bool bold, bool italic, bool underline, bool strikeOut)
{
    request_.bold = bold;
    request_.italic = italic;
    request_.underline = underline;
    request_.strikeOut = strikeOut;
    Changed();
}

void TFont::Changed()
{
    // Cleared before OnChange, since DescribeFont ignores the other fields while it is set.
    // Storing an equal value counts as a change too.
    request_.useDefault = false;
    if (OnChange) OnChange();
}

}  // namespace tk
