// Fonts: the toolkit's font requests (Windows' conventions) as Pango fonts.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <algorithm>

#include "toolkit/gtk/gtk_backend.h"

namespace tk::gtk {

namespace {

// The default GUI font. The stored forms were laid out for Windows' message font, Segoe UI 9 pt
// (Tahoma 8 pt before Vista): 12 (11) pixels of character height at 96 DPI, and narrow. The
// desktop's usual "Sans 10" is DejaVu Sans at 13.3 pixels, a wide face: "Старт потока" then needs
// 128 pixels of a 104-pixel button. Liberation Sans has Arial's widths, close to Segoe UI's; at
// 12 pixels the button's caption fits with GTK's own padding beside it, and the result box's
// digits as well. Given in pixels as the forms are, at 96 DPI, and scaled with them to the text
// DPI (TextDpi), so that it keeps its size against theirs; fontconfig falls back to Sans where it
// is missing.
constexpr const char* kDefaultFamily = "Liberation Sans,Arial,Sans";
constexpr int kDefaultPixels = 12;

// Windows' character sets as the languages whose fonts fontconfig should prefer.
struct CharsetLanguage {
    int charset;
    const char* language;
};
constexpr std::array<CharsetLanguage, 10> kCharsetLanguages{{
    {128, "ja"}, {129, "ko"}, {134, "zh-cn"}, {136, "zh-tw"}, {161, "el"},
    {162, "tr"}, {177, "he"}, {178, "ar"}, {204, "ru"}, {222, "th"},
}};

// A cell height (Windows' positive height: the character height plus the internal leading) as
// the em size Pango wants: scaled by the face's own ascent + descent.
int EmPixelsForCell(const PangoFontDescription* description, int cellPixels)
{
    constexpr int kProbe = 100;
    FontDescription probe(pango_font_description_copy(description));
    pango_font_description_set_absolute_size(probe.get(), kProbe * PANGO_SCALE);
    ObjectRef<PangoFontMap> map(PANGO_FONT_MAP(g_object_ref(pango_cairo_font_map_get_default())));
    ObjectRef<PangoContext> context(pango_font_map_create_context(map.get()));
    PangoFontMetrics* metrics = pango_context_get_metrics(context.get(), probe.get(), nullptr);
    const int cell = pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics);
    pango_font_metrics_unref(metrics);
    if (cell <= 0) return cellPixels;
    return std::max(1, static_cast<int>(std::lround(double(cellPixels) * kProbe * PANGO_SCALE / cell)));
}

}  // namespace

int TextDpi()
{
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = screen ? gdk_screen_get_resolution(screen) : -1.0;
    return resolution > 0 ? static_cast<int>(std::lround(resolution)) : kDesignDpi;
}

// Heights arrive scaled to the request's DPI already, as the places do; the default font is
// scaled here. The DPI is not Pango's resolution: sizes are set in pixels, absolute.
FontDescription DescribeFont(const FontRequest& font)
{
    FontDescription description(pango_font_description_new());
    pango_font_description_set_family(description.get(), kDefaultFamily);
    const int dpi = font.dpi > 0 ? font.dpi : kDesignDpi;
    const long pixels = std::lround(double(kDefaultPixels) * dpi / kDesignDpi);  // whole, as Windows' heights
    pango_font_description_set_absolute_size(description.get(), double(pixels) * PANGO_SCALE);
    if (font.useDefault) return description;
    if (!font.name.empty())
        pango_font_description_set_family(description.get(), font.name.c_str());
    else if (font.pitch == FontPitch::Fixed)
        pango_font_description_set_family(description.get(), "Monospace");
    pango_font_description_set_weight(description.get(), font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description.get(), font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // Negative: the character height without internal leading, which is Pango's em size.
    if (font.height < 0)
        pango_font_description_set_absolute_size(description.get(), -font.height * PANGO_SCALE);
    else if (font.height > 0)
        pango_font_description_set_absolute_size(description.get(), EmPixelsForCell(description.get(), font.height));
    return description;
}

// The font as a style of the widget's own. Through the style (not a Pango attribute list) it is
// the widget's font everywhere: in its size, in its layout, and in what its accessible object
// reports (family, size, weight).
std::string FontCss(const FontRequest& font)
{
    const FontDescription description = DescribeFont(font);
    const PangoFontDescription* d = description.get();
    std::string families;
    std::string_view list = pango_font_description_get_family(d);
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string family(list.substr(0, comma));
        std::erase_if(family, [](char c) { return c == '"' || c == '\\' || c == '}' || c == ';'; });
        families += (families.empty() ? "\"" : ", \"") + family + "\"";
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    char size[32];
    std::snprintf(size, sizeof size, "%.2fpx", double(pango_font_description_get_size(d)) / PANGO_SCALE);
    std::string decoration;
    if (!font.useDefault && font.underline) decoration += " underline";
    if (!font.useDefault && font.strikeOut) decoration += " line-through";
    return "* { font-family: " + families + "; font-size: " + size +
           "; font-weight: " + std::to_string(int(pango_font_description_get_weight(d))) +
           "; font-style: " + (pango_font_description_get_style(d) == PANGO_STYLE_ITALIC ? "italic" : "normal") +
           "; text-decoration-line: " + (decoration.empty() ? std::string("none") : decoration.substr(1)) + "; }";
}

// The language whose fonts the text prefers, from the request's character set (none: null).
AttrList LanguageAttributes(const FontRequest& font)
{
    if (font.useDefault) return {};
    for (const CharsetLanguage& entry : kCharsetLanguages) {
        if (entry.charset != font.charset) continue;
        AttrList list(pango_attr_list_new());
        pango_attr_list_insert(list.get(), pango_attr_language_new(pango_language_from_string(entry.language)));
        return list;
    }
    return {};
}

// Draft and proof quality change nothing for outline fonts on Windows either.
FontOptions NewFontOptions(const FontRequest& font)
{
    cairo_antialias_t antialias = CAIRO_ANTIALIAS_DEFAULT;
    switch (font.quality) {
    case FontQuality::NonAntialiased: antialias = CAIRO_ANTIALIAS_NONE; break;
    case FontQuality::Antialiased: antialias = CAIRO_ANTIALIAS_GRAY; break;
    case FontQuality::ClearType: antialias = CAIRO_ANTIALIAS_SUBPIXEL; break;
    default: return {};
    }
    FontOptions options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), antialias);
    return options;
}

}  // namespace tk::gtk
