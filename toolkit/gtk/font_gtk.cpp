// Fonts: the toolkit's font requests (Windows' conventions) as Pango fonts.
#include <array>
#include <cmath>
#include <cstdlib>
#include <algorithm>

#include "toolkit/gtk/gtk_backend.h"

namespace tk::gtk {

namespace {

// The default GUI font. The stored forms were laid out for Windows' message font, Segoe UI 9 pt
// (Tahoma 8 pt before Vista): 12 (11) pixels of character height at 96 DPI, and narrow. The
// desktop's usual "Sans 10" is DejaVu Sans at 13.3 pixels, a wide face: "Старт потока" then needs
// 128 pixels of a 104-pixel button. Liberation Sans has Arial's widths, close to Segoe UI's; at
// 12 pixels the button's caption fits with GTK's own padding beside it, and the result box's
// digits as well. Given in pixels as the forms are, so that it keeps its size against theirs
// whatever the desktop's font scaling; fontconfig falls back to Sans where it is missing.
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

FontDescription DescribeFont(const FontRequest& font)
{
    FontDescription description(pango_font_description_new());
    pango_font_description_set_family(description.get(), kDefaultFamily);
    pango_font_description_set_absolute_size(description.get(), kDefaultPixels * PANGO_SCALE);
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

AttrList FontAttributes(const FontRequest& font)
{
    AttrList list(pango_attr_list_new());
    const FontDescription description = DescribeFont(font);
    pango_attr_list_insert(list.get(), pango_attr_font_desc_new(description.get()));
    if (font.useDefault) return list;
    if (font.underline) pango_attr_list_insert(list.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.strikeOut) pango_attr_list_insert(list.get(), pango_attr_strikethrough_new(TRUE));
    for (const CharsetLanguage& entry : kCharsetLanguages) {
        if (entry.charset == font.charset)
            pango_attr_list_insert(list.get(), pango_attr_language_new(pango_language_from_string(entry.language)));
    }
    return list;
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
