// Forms and controls as GTK widgets: places and sizes as asked, texts, fonts, the tab order
// PlaceAfter makes, the label's accessible relations, and callbacks into the application.
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtk_fixture.h"

namespace gtktest {
namespace {

// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): final, and never deleted through its base
struct Recorder final : tk::WindowEvents {
    int clicks = 0;
    int closeRequests = 0;
    int depthInside = -1;  // callbacks open while the click ran
    bool throwOnClick = false;
    void NativeClick() override
    {
        ++clicks;
        depthInside = Events().depth;
        if (throwOnClick) throw std::runtime_error("thrown by a click");
    }
    void NativeCloseRequest() override { ++closeRequests; }
    std::vector<std::pair<int, tk::Bounds>> dpiChanges;  // as told: the DPI, the suggested place
    void NativeDpiChanged(int dpi, const tk::Bounds& suggested) override { dpiChanges.emplace_back(dpi, suggested); }
};

class WindowTest : public GtkTest {
protected:
    std::unique_ptr<tk::NativeWindow> Make(tk::WindowKind kind, const std::string& text, tk::Bounds bounds,
                                           bool tabStop = false, int dpi = tk::kDesignDpi)
    {
        tk::WindowParams params;
        params.kind = kind;
        params.className = "TTestForm";
        params.parent = kind == tk::WindowKind::Form ? nullptr : form_.get();
        params.events = &events_;
        params.text = text;
        params.bounds = bounds;
        params.tabStop = tabStop;
        params.dpi = dpi;
        auto window = Backend().CreateNativeWindow(params);
        tk::FontRequest font;
        font.dpi = dpi;
        window->SetFont(font);
        return window;
    }

    void MakeForm() { form_ = Make(tk::WindowKind::Form, "Потоки", {349, 262, 233, 138}); }

    // The GTK widgets: the form's window and its controls, in the order they were made.
    static GtkWindow* FormWindow()
    {
        GList* toplevels = gtk_window_list_toplevels();
        GtkWindow* found = nullptr;
        for (GList* item = toplevels; item; item = item->next)
            if (std::string(gtk_window_get_title(GTK_WINDOW(item->data)) ?: "") == "Потоки") found = GTK_WINDOW(item->data);
        g_list_free(toplevels);
        return found;
    }
    static std::vector<GtkWidget*> Controls()
    {
        std::vector<GtkWidget*> controls;
        GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(FormWindow()))));
        for (GList* item = children; item; item = item->next) controls.push_back(GTK_WIDGET(item->data));
        g_list_free(children);
        return controls;
    }
    static void ShowAndWait(tk::NativeWindow& form)
    {
        form.Show();
        ASSERT_TRUE(LoopUntil([] {
            for (GtkWidget* control : Controls())
                if (!gtk_widget_get_mapped(control) || gtk_widget_get_allocated_width(control) <= 1) return false;
            return gtk_widget_get_mapped(GTK_WIDGET(FormWindow())) != FALSE;
        }));
    }

    Recorder events_;
    std::unique_ptr<tk::NativeWindow> form_;
};

// The program's own form: each control where it was stored, as big as stored, also where the
// theme would make entries and buttons taller, the button's caption whole in it.
TEST_F(WindowTest, ControlsGetTheirStoredPlacesAndSizes)
{
    MakeForm();
    struct Case {
        tk::WindowKind kind{};
        const char* text = nullptr;
        tk::Bounds bounds;
    };
    const Case cases[] = {{tk::WindowKind::Edit, "", {80, 40, 144, 23}},
                          {tk::WindowKind::Label, "Результат", {11, 40, 65, 20}},
                          {tk::WindowKind::Button, "Старт потока", {64, 88, 104, 25}}};
    std::vector<std::unique_ptr<tk::NativeWindow>> controls;
    for (const Case& c : cases) controls.push_back(Make(c.kind, c.text, c.bounds, c.kind != tk::WindowKind::Label));
    tk::FontRequest labelFont;
    labelFont.useDefault = false;
    labelFont.name = "Arial Narrow";
    labelFont.height = -16;
    labelFont.bold = true;
    controls[1]->SetFont(labelFont);
    ShowAndWait(*form_);
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(FormWindow())), 233);
    EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(FormWindow())), 138);
    const std::vector<GtkWidget*> widgets = Controls();
    ASSERT_EQ(widgets.size(), 3u);
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        GtkAllocation a;
        gtk_widget_get_allocation(widgets[i], &a);
        const tk::Bounds& b = cases[i].bounds;
        EXPECT_EQ((tk::Bounds{a.x, a.y, a.width, a.height}), b);
        EXPECT_EQ(controls[i]->Text(), cases[i].text);
    }
    GtkLabel* caption = GTK_LABEL(gtk_bin_get_child(GTK_BIN(widgets[2])));
    EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(caption))) << "the caption fits the button";
    EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widgets[1]))));
}

// Fonts as asked: the label's stored one, which fontconfig finds as Liberation Sans Narrow, and
// the default GUI font, 12 pixels.
TEST_F(WindowTest, FontsAreTheOnesAskedFor)
{
    MakeForm();
    auto label = Make(tk::WindowKind::Label, "Результат", {11, 40, 65, 20});
    auto edit = Make(tk::WindowKind::Edit, "", {80, 40, 144, 23});
    tk::FontRequest stored;
    stored.useDefault = false;
    stored.name = "Arial Narrow";
    stored.height = -16;
    stored.bold = true;
    stored.charset = 204;
    label->SetFont(stored);
    struct Case {
        const char* what;
        GtkWidget* widget;
        const char* family;
        int pixels;
        PangoWeight weight;
    };
    ASSERT_EQ(gdk_screen_get_resolution(gdk_screen_get_default()), 96.0);
    const std::vector<GtkWidget*> widgets = Controls();
    const Case cases[] = {{"label", widgets[0], "Liberation Sans Narrow", 16, PANGO_WEIGHT_BOLD},
                          {"edit", widgets[1], "Liberation Sans", 12, PANGO_WEIGHT_NORMAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PangoFontDescription* asked = nullptr;
        gtk_style_context_get(gtk_widget_get_style_context(c.widget), GTK_STATE_FLAG_NORMAL, "font", &asked, nullptr);
        ASSERT_NE(asked, nullptr);
        // GTK reports the style's size in points, at the screen's 96 dots an inch here.
        EXPECT_EQ(pango_font_description_get_size(asked), c.pixels * 72 / 96 * PANGO_SCALE);
        EXPECT_EQ(pango_font_description_get_weight(asked), c.weight);
        PangoFont* font = pango_context_load_font(gtk_widget_get_pango_context(c.widget), asked);
        ASSERT_NE(font, nullptr);
        PangoFontDescription* found = pango_font_describe(font);
        EXPECT_STREQ(pango_font_description_get_family(found), c.family);
        pango_font_description_free(found);
        g_object_unref(font);
        pango_font_description_free(asked);
    }
}

TEST_F(WindowTest, TextsGoInAndComeBack)
{
    MakeForm();
    auto edit = Make(tk::WindowKind::Edit, "", {80, 40, 144, 23});
    auto label = Make(tk::WindowKind::Label, "a", {11, 40, 65, 20});
    auto button = Make(tk::WindowKind::Button, "b", {64, 88, 104, 25});
    GtkWindow* gtkWindow = FormWindow();
    for (tk::NativeWindow* window : {form_.get(), edit.get(), label.get(), button.get()}) {
        window->SetText("65535 и ещё");
        EXPECT_EQ(window->Text(), "65535 и ещё");
    }
    EXPECT_STREQ(gtk_window_get_title(gtkWindow), "65535 и ещё");
}

// Tab goes through the order PlaceAfter made, not the places on the screen; past the last stop
// it starts again; the control that is no tab stop is skipped.
TEST_F(WindowTest, TabFollowsPlaceAfter)
{
    MakeForm();
    auto a = Make(tk::WindowKind::Edit, "a", {10, 10, 50, 23}, true);
    auto b = Make(tk::WindowKind::Button, "b", {10, 40, 50, 25}, true);
    auto c = Make(tk::WindowKind::Edit, "c", {10, 70, 50, 23}, true);
    auto d = Make(tk::WindowKind::Button, "no stop", {10, 100, 50, 25}, false);
    c->PlaceAfter(nullptr);
    a->PlaceAfter(c.get());
    b->PlaceAfter(a.get());
    ShowAndWait(*form_);
    const std::vector<GtkWidget*> w = Controls();  // a, b, c, d as made
    GtkWindow* window = FormWindow();
    EXPECT_EQ(gtk_window_get_focus(window), w[2]) << "the focus starts on the first stop";
    const std::vector<GtkWidget*> forward = {w[0], w[1], w[2], w[0]};
    for (GtkWidget* expected : forward) {
        g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_FORWARD);
        EXPECT_EQ(gtk_window_get_focus(window), expected);
    }
    g_signal_emit_by_name(window, "move-focus", GTK_DIR_TAB_BACKWARD);
    EXPECT_EQ(gtk_window_get_focus(window), w[2]);
}

// The label beside an edit names it and is linked with it both ways; moved away, it no longer is.
TEST_F(WindowTest, TheLabelBesideAnEditNamesIt)
{
    MakeForm();
    auto edit = Make(tk::WindowKind::Edit, "", {80, 40, 144, 23});
    auto label = Make(tk::WindowKind::Label, "Результат", {11, 40, 65, 20});
    const std::vector<GtkWidget*> w = Controls();
    AtkObject* box = gtk_widget_get_accessible(w[0]);
    AtkObject* text = gtk_widget_get_accessible(w[1]);
    const auto linked = [&](AtkObject* from, AtkRelationType type, AtkObject* to) {
        AtkRelationSet* set = atk_object_ref_relation_set(from);
        AtkRelation* relation = atk_relation_set_get_relation_by_type(set, type);
        const bool found = relation && atk_relation_get_target(relation)->len == 1 &&
                           g_ptr_array_index(atk_relation_get_target(relation), 0) == to;
        g_object_unref(set);
        return found;
    };
    EXPECT_STREQ(atk_object_get_name(box), "Результат");
    EXPECT_TRUE(linked(box, ATK_RELATION_LABELLED_BY, text));
    EXPECT_TRUE(linked(text, ATK_RELATION_LABEL_FOR, box));
    label->SetText("Итог");
    EXPECT_STREQ(atk_object_get_name(box), "Итог");
    label->SetBounds({11, 100, 65, 20});  // below the box: labels nothing
    EXPECT_STREQ(atk_object_get_name(box), "");
    EXPECT_FALSE(linked(box, ATK_RELATION_LABELLED_BY, text));
    EXPECT_FALSE(linked(text, ATK_RELATION_LABEL_FOR, box));
}

// A key pressed with Alt, handed to GTK as its main loop hands it a key press from the display.
void PressAlt(GtkWindow* window, guint keyval)
{
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                                  &keys, &count) &&
                count > 0);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.keyval = keyval;
    event->key.state = GDK_MOD1_MASK;
    event->key.hardware_keycode = guint16(keys[0].keycode);
    event->key.group = guint8(keys[0].group);
    event->key.time = GDK_CURRENT_TIME;
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Whether the layout underlines the bytes [start, end) of its text.
bool Underlined(PangoLayout* layout, int start, int end)
{
    PangoAttrIterator* it = pango_attr_list_get_iterator(pango_layout_get_attributes(layout));
    bool found = false;
    do {
        gint from = 0, to = 0;
        pango_attr_iterator_range(it, &from, &to);
        const auto* underline = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE));
        if (underline && underline->value != PANGO_UNDERLINE_NONE && from <= start && to >= end) found = true;
    } while (!found && pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
    return found;
}

// "&x" in a caption: x is shown underlined (while mnemonics are shown, as with Alt held) without
// the "&", and Alt+x presses the button, or from a label moves the focus to the next tab stop
// after the label in tab order (as a static text's mnemonic on Windows: by tab order, not by what
// the label stands beside). "&&" is a literal "&". Text() gives the caption as set.
TEST_F(WindowTest, MnemonicsOfCaptions)
{
    MakeForm();
    auto button = Make(tk::WindowKind::Button, "&Go", {64, 88, 104, 25}, true);
    auto label = Make(tk::WindowKind::Label, "&Name", {11, 40, 65, 20});
    auto edit = Make(tk::WindowKind::Edit, "", {80, 40, 144, 23}, true);
    auto plain = Make(tk::WindowKind::Label, "Tom && Jerry", {11, 10, 100, 20});
    ShowAndWait(*form_);
    const std::vector<GtkWidget*> w = Controls();  // the button, the label, the edit, the plain label
    GtkWindow* window = FormWindow();
    GtkLabel* caption = GTK_LABEL(gtk_bin_get_child(GTK_BIN(w[0])));
    EXPECT_STREQ(gtk_label_get_text(caption), "Go");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w[1])), "Name");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w[3])), "Tom & Jerry");
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(w[3])), guint(GDK_KEY_VoidSymbol));
    EXPECT_EQ(button->Text(), "&Go");
    EXPECT_EQ(label->Text(), "&Name");
    EXPECT_EQ(plain->Text(), "Tom && Jerry");
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(w[2])), "Name") << "the box's name, shown";
    gtk_window_set_mnemonics_visible(window, TRUE);
    EXPECT_TRUE(Underlined(gtk_label_get_layout(caption), 0, 1)) << "G";
    EXPECT_TRUE(Underlined(gtk_label_get_layout(GTK_LABEL(w[1])), 0, 1)) << "N";
    EXPECT_FALSE(Underlined(gtk_label_get_layout(GTK_LABEL(w[3])), 0, 11));

    EXPECT_EQ(gtk_window_get_focus(window), w[0]) << "the focus starts on the first stop";
    PressAlt(window, GDK_KEY_n);
    EXPECT_EQ(gtk_window_get_focus(window), w[2]) << "Alt+N: the next tab stop after the label";
    EXPECT_EQ(events_.clicks, 0);
    PressAlt(window, GDK_KEY_g);
    EXPECT_TRUE(LoopUntil([&] { return events_.clicks == 1; })) << "Alt+G presses the button";
    button->PlaceAfter(label.get());  // now the button is the next stop after the label
    PressAlt(window, GDK_KEY_n);
    EXPECT_EQ(gtk_window_get_focus(window), w[0]);
    button->SetText("&Again");
    Drain();  // the window learns its mnemonics anew when idle
    PressAlt(window, GDK_KEY_a);
    EXPECT_TRUE(LoopUntil([&] { return events_.clicks == 2; })) << "a new caption's mnemonic";
}

// A click and a close request reach the application as callbacks; what a callback throws is
// handed to CallbackFailed and goes no further; the form is not destroyed by a close request.
TEST_F(WindowTest, ClicksAndCloseRequestsAreCallbacks)
{
    MakeForm();
    auto button = Make(tk::WindowKind::Button, "b", {64, 88, 104, 25});
    ShowAndWait(*form_);
    GtkWidget* widget = Controls()[0];
    gtk_button_clicked(GTK_BUTTON(widget));
    EXPECT_EQ(events_.clicks, 1);
    EXPECT_EQ(events_.depthInside, 1);
    EXPECT_EQ(Events().depth, 0);
    events_.throwOnClick = true;
    gtk_button_clicked(GTK_BUTTON(widget));
    EXPECT_EQ(events_.clicks, 2);
    EXPECT_EQ(Events().failures, std::vector<std::string>{"thrown by a click"});
    EXPECT_EQ(Events().depth, 0);
    gtk_window_close(FormWindow());
    ASSERT_TRUE(LoopUntil([&] { return events_.closeRequests == 1; }));
    EXPECT_NE(FormWindow(), nullptr);
    form_->Hide();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(FormWindow())));
}

// The label's font as the program's form asks for it, at `dpi`.
tk::FontRequest StoredLabelFont(int dpi)
{
    tk::FontRequest font;
    font.useDefault = false;
    font.name = "Arial Narrow";
    font.height = -16 * dpi / 96;
    font.bold = true;
    font.charset = 204;
    font.dpi = dpi;
    return font;
}

// A label measures its caption in its font, for the library to size it; given less room than
// that, it keeps the size given and its caption is cut short. At every DPI the program's captions
// fit the program's controls, scaled, whole: the default font is scaled with the places.
TEST_F(WindowTest, LabelsMeasureTheirCaptionAndAreCutWhereGivenLess)
{
    struct Case {
        int dpi = 0;
        tk::Size caption;  // "Результат" in bold Liberation Sans Narrow, 16 pixels at 96 DPI
        tk::Bounds label, button;
    };
    const Case cases[] = {{96, {62, 19}, {11, 40, 65, 20}, {64, 88, 104, 25}},
                          {144, {98, 29}, {17, 60, 98, 30}, {96, 132, 156, 38}},
                          {192, {129, 37}, {22, 80, 130, 40}, {128, 176, 208, 50}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " DPI");
        MakeForm();
        auto label = Make(tk::WindowKind::Label, "Результат", c.label, false, c.dpi);
        auto button = Make(tk::WindowKind::Button, "Старт потока", c.button, true, c.dpi);
        label->SetFont(StoredLabelFont(c.dpi));
        EXPECT_EQ(label->TextExtent(), c.caption);
        EXPECT_EQ(button->TextExtent(), tk::Size{}) << "only labels are measured";
        ShowAndWait(*form_);
        const std::vector<GtkWidget*> widgets = Controls();
        GtkLabel* text = GTK_LABEL(widgets[0]);
        GtkLabel* caption = GTK_LABEL(gtk_bin_get_child(GTK_BIN(widgets[1])));
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(text)));
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(caption))) << "the button's caption fits";
        // Given half its width: it stays that wide, the caption cut short.
        tk::Bounds half = c.label;
        half.width /= 2;
        label->SetBounds(half);
        ASSERT_TRUE(LoopUntil([&] { return gtk_widget_get_allocated_width(widgets[0]) == half.width; }));
        EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(text)));
        EXPECT_EQ(label->TextExtent(), c.caption) << "the caption's own size, whatever the label's";
        label->SetText("");
        EXPECT_EQ(label->TextExtent(), tk::Size{});
        label.reset();
        button.reset();
        form_.reset();
    }
}

// Forms are made at the DPI asked for (the text DPI, which the back end reports), and a change of
// the screen's text DPI while a form is open is told to the form: its place kept, its size scaled.
TEST_F(WindowTest, AChangeOfTheTextDpiIsToldToTheForm)
{
    GdkScreen* screen = gdk_screen_get_default();
    ASSERT_EQ(Backend().ScreenDpi({}), 96);
    struct Restore {
        GdkScreen* screen;
        ~Restore() { gdk_screen_set_resolution(screen, 96.0); }
    } restore{screen};
    MakeForm();
    auto edit = Make(tk::WindowKind::Edit, "", {80, 40, 144, 23});
    EXPECT_EQ(form_->Dpi(), 96);
    gdk_screen_set_resolution(screen, 144.0);
    EXPECT_EQ(Backend().ScreenDpi({}), 144);
    ASSERT_EQ(events_.dpiChanges.size(), 1u);
    EXPECT_EQ(events_.dpiChanges[0], std::make_pair(144, tk::Bounds{349, 262, 350, 207}));
    EXPECT_EQ(form_->Dpi(), 144);
    EXPECT_EQ(edit->Dpi(), 144) << "a control is at its form's DPI";
    form_->SetBounds(events_.dpiChanges[0].second);  // as the library takes the suggestion
    gdk_screen_set_resolution(screen, 144.0);
    EXPECT_EQ(events_.dpiChanges.size(), 1u) << "no change, nothing told";
    gdk_screen_set_resolution(screen, 96.0);
    ASSERT_EQ(events_.dpiChanges.size(), 2u);
    EXPECT_EQ(events_.dpiChanges[1], std::make_pair(96, tk::Bounds{349, 262, 233, 138}));
    EXPECT_EQ(form_->Dpi(), 96);
}

}  // namespace
}  // namespace gtktest
