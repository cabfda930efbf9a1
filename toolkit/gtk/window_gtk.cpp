// Windows and controls: a form is a GtkWindow whose client area is a GtkFixed, its controls a
// GtkEntry, GtkLabel or GtkButton placed in it at their stored places and sizes.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/gtk/gtk_backend.h"
#include "toolkit/gtk/mnemonic_gtk.h"
#include "toolkit/sysutils.h"

namespace tk::gtk {

namespace {

// Themes give entries and buttons minimum heights and vertical padding (Adwaita: 34 and 32
// pixels tall at least) that stored forms, made for Windows' 23-pixel edits and 25-pixel buttons,
// have no room for. This provider of the toolkit's own, on each entry and button at application
// priority, lets them be as small as stored; their text is centred in what they get. A button's
// caption keeps 4 pixels each side, as on Windows (Adwaita's 8 would make "Старт потока" in the
// default font 2 pixels wider than its 104-pixel button, and a GTK button grows to fit).
GtkCssProvider* ControlStyle()
{
    static GtkCssProvider* const provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
                                        "entry, button { min-height: 0; padding-top: 0; padding-bottom: 0; }\n"
                                        "button { padding-left: 4px; padding-right: 4px; }",
                                        -1, nullptr);
        return css;  // kept for the life of the process, as GTK keeps the providers it is given
    }();
    return provider;
}

// The least time between two changes of an edit's text told to assistive technology, in
// microseconds: ten a second. A screen reader makes calls of its own into the program for each
// event it hears, answered between the program's other work; at a frame's pace (two events 40
// to 60 times a second) Orca's queue still grew past what it calls a deluge during a count.
const gint64 kAnnounceGapUs = 100000;

// Vertical distance between two ranges, 0 where they overlap.
int Gap(int start1, int end1, int start2, int end2)
{
    if (end1 <= start2) return start2 - end1;
    if (end2 <= start1) return start1 - end2;
    return 0;
}

class GtkNativeWindow final : public NativeWindow {
public:
    explicit GtkNativeWindow(const WindowParams& params);
    ~GtkNativeWindow() override;

    void SetText(std::string_view utf8) override;
    std::string Text() const override;
    void SetBounds(const Bounds& bounds) override;
    void SetFont(const FontRequest& font) override;
    void Show() override;
    void Hide() override { gtk_widget_hide(widget_.get()); }
    void PlaceAfter(NativeWindow* previous) override;
    int Dpi() const override { return form_ ? form_->dpi_ : dpi_; }
    Size TextExtent() const override;

private:
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void OnResolution(GdkScreen* screen, GParamSpec*, gpointer self);
    static void OnClicked(GtkButton*, gpointer self);
    static gboolean OnFocus(GtkWidget* fixed, GtkDirectionType direction, gpointer self);
    static gboolean OnLabelMnemonic(GtkWidget*, gboolean cycling, gpointer self);

    void ApplyFont();
    void SetEditText(const std::string& text);
    static gboolean OnFrame(GtkWidget*, GdkFrameClock*, gpointer self);
    void Announce();
    bool IsTabStop() const;
    std::vector<GtkNativeWindow*> TabStops() const;
    void SetCaption(const std::string& caption);
    std::string ShownCaption() const;
    void Relabel();
    GtkNativeWindow* LabelOf(const GtkNativeWindow& edit) const;
    void SetLabelledBy(GtkNativeWindow* label);
    AtkObject* Accessible() const { return gtk_widget_get_accessible(widget_.get()); }

    WindowKind kind_;
    WindowEvents* events_;
    bool tabStop_;
    int dpi_;  // a form's: the text DPI it was made for, then as the screen's changes
    Bounds bounds_;
    std::optional<FontRequest> font_;
    std::string caption_;                       // a button's or label's caption as set, "&" and all
    ObjectRef<GtkCssProvider> fontStyle_;       // the font as a style of this widget's own
    ObjectRef<GtkWidget> widget_;
    GtkWidget* fixed_ = nullptr;                // a form's client area, owned by its window
    GtkNativeWindow* form_ = nullptr;           // a control's form
    std::vector<GtkNativeWindow*> children_;    // a form's controls in z order, which is tab order
    GtkNativeWindow* labelledBy_ = nullptr;     // an edit's label
    bool nameFromLabel_ = false;                // an edit's accessible name is its label's text
    // An edit's text as assistive technology last heard it, while a frame is to tell it the new
    // one (announceTick_, a tick callback of the entry's: 0 when none is due).
    std::string announced_;
    guint announceTick_ = 0;
    gint64 lastAnnounced_ = 0;  // the frame time (us) of the last change told
};

GtkNativeWindow::GtkNativeWindow(const WindowParams& params)
    : kind_(params.kind), events_(params.events), tabStop_(params.tabStop), dpi_(params.dpi), bounds_(params.bounds)
{
    const Bounds& b = params.bounds;
    if (kind_ == WindowKind::Form) {
        widget_ = Adopt(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        GtkWindow* window = GTK_WINDOW(widget_.get());
        gtk_window_set_title(window, params.text.c_str());
        if (GList* icons = IconList()) gtk_window_set_icon_list(window, icons);
        // The outer top-left corner where the form asks for it. X11 lets a program place its
        // window (the window manager may still choose otherwise); Wayland does not let a program
        // know or choose where its windows go, and there this asks for nothing.
        gtk_window_move(window, b.left, b.top);
        gtk_window_resize(window, std::max(1, b.width), std::max(1, b.height));
        fixed_ = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(window), fixed_);
        gtk_widget_show(fixed_);
        g_signal_connect(window, "delete-event", G_CALLBACK(&OnDelete), this);
        g_signal_connect(fixed_, "focus", G_CALLBACK(&OnFocus), this);
        // The desktop's text scale may change while the form is open.
        g_signal_connect(gtk_widget_get_screen(widget_.get()), "notify::resolution", G_CALLBACK(&OnResolution), this);
        return;
    }
    form_ = params.parent ? static_cast<GtkNativeWindow*>(params.parent) : nullptr;
    if (!form_ || !form_->fixed_) throw Exception("Cannot create a control outside a form");
    switch (kind_) {
    case WindowKind::Edit:
        widget_ = Adopt(gtk_entry_new());
        // Without this GTK keeps room for about twenty characters, wider than the stored width.
        gtk_entry_set_width_chars(GTK_ENTRY(widget_.get()), 0);
        gtk_entry_set_text(GTK_ENTRY(widget_.get()), params.text.c_str());
        break;
    case WindowKind::Button:
        caption_ = params.text;
        widget_ = Adopt(gtk_button_new_with_mnemonic(MnemonicCaption(caption_).c_str()));
        g_signal_connect(widget_.get(), "clicked", G_CALLBACK(&OnClicked), this);
        ApplyFont();
        break;
    default:
        widget_ = Adopt(gtk_label_new(nullptr));
        SetCaption(params.text);
        // Windows' static text: at the top left of its rectangle. The control layer gives the
        // label the size it may have (FitToCaption, from TextExtent); a caption wider than that
        // is cut short instead of growing the label over its neighbour.
        gtk_label_set_xalign(GTK_LABEL(widget_.get()), 0.0F);
        gtk_label_set_yalign(GTK_LABEL(widget_.get()), 0.0F);
        gtk_label_set_ellipsize(GTK_LABEL(widget_.get()), PANGO_ELLIPSIZE_END);
        g_signal_connect(widget_.get(), "mnemonic-activate", G_CALLBACK(&OnLabelMnemonic), this);
        break;
    }
    if (kind_ != WindowKind::Label) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget_.get()), GTK_STYLE_PROVIDER(ControlStyle()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_widget_set_size_request(widget_.get(), std::max(0, b.width), std::max(0, b.height));
    gtk_fixed_put(GTK_FIXED(form_->fixed_), widget_.get(), b.left, b.top);
    gtk_widget_show(widget_.get());
    form_->children_.push_back(this);
    form_->Relabel();
}

GtkNativeWindow::~GtkNativeWindow()
{
    g_signal_handlers_disconnect_by_data(widget_.get(), this);
    if (announceTick_) gtk_widget_remove_tick_callback(widget_.get(), announceTick_);
    if (fixed_) {
        g_signal_handlers_disconnect_by_data(fixed_, this);
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(widget_.get()), this);
    }
    for (GtkNativeWindow* child : children_) child->form_ = nullptr;
    if (kind_ == WindowKind::Edit) SetLabelledBy(nullptr);
    if (form_) {
        std::erase(form_->children_, this);
        form_->Relabel();  // while this one's accessible object is still there to unlink
    }
    gtk_widget_destroy(widget_.get());
}

void GtkNativeWindow::SetText(std::string_view utf8)
{
    const std::string text(utf8);
    switch (kind_) {
    case WindowKind::Form: gtk_window_set_title(GTK_WINDOW(widget_.get()), text.c_str()); break;
    case WindowKind::Edit: SetEditText(text); break;
    case WindowKind::Button:
    case WindowKind::Label: SetCaption(text); break;
    }
}

std::string GtkNativeWindow::Text() const
{
    const char* text = nullptr;
    switch (kind_) {
    case WindowKind::Form: text = gtk_window_get_title(GTK_WINDOW(widget_.get())); break;
    case WindowKind::Edit: text = gtk_entry_get_text(GTK_ENTRY(widget_.get())); break;
    case WindowKind::Button:
    case WindowKind::Label: return caption_;
    }
    return text ? text : "";
}

void GtkNativeWindow::SetBounds(const Bounds& bounds)
{
    bounds_ = bounds;
    if (kind_ == WindowKind::Form) {
        gtk_window_move(GTK_WINDOW(widget_.get()), bounds.left, bounds.top);
        gtk_window_resize(GTK_WINDOW(widget_.get()), std::max(1, bounds.width), std::max(1, bounds.height));
        return;
    }
    gtk_widget_set_size_request(widget_.get(), std::max(0, bounds.width), std::max(0, bounds.height));
    if (form_) {
        gtk_fixed_move(GTK_FIXED(form_->fixed_), widget_.get(), bounds.left, bounds.top);
        form_->Relabel();
    }
}

void GtkNativeWindow::SetFont(const FontRequest& font)
{
    font_ = font;
    ApplyFont();
}

// A form's font only reaches its controls (through the library, which gives each its own): the
// title is drawn by the window manager.
void GtkNativeWindow::ApplyFont()
{
    GtkWidget* text = widget_.get();
    if (kind_ == WindowKind::Button) {
        text = gtk_bin_get_child(GTK_BIN(widget_.get()));
        // A caption too wide for its button is cut short, as Windows clips it: the button keeps
        // its stored size instead of growing to fit.
        if (GTK_IS_LABEL(text)) gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    }
    if (!font_ || kind_ == WindowKind::Form) return;
    // The button's caption takes the font from the button, as CSS fonts are inherited.
    GtkStyleContext* style = gtk_widget_get_style_context(widget_.get());
    if (fontStyle_) gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(fontStyle_.get()));
    fontStyle_.reset(gtk_css_provider_new());
    gtk_css_provider_load_from_data(fontStyle_.get(), FontCss(*font_).c_str(), -1, nullptr);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(fontStyle_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    const AttrList language = LanguageAttributes(*font_);
    if (GTK_IS_LABEL(text))
        gtk_label_set_attributes(GTK_LABEL(text), language.get());
    else if (GTK_IS_ENTRY(text))
        gtk_entry_set_attributes(GTK_ENTRY(text), language.get());
    if (!text) return;
    const FontOptions options = NewFontOptions(*font_);
    gtk_widget_set_font_options(text, options.get());
}

void GtkNativeWindow::Show()
{
    gtk_widget_show(widget_.get());
    if (kind_ != WindowKind::Form || gtk_window_get_focus(GTK_WINDOW(widget_.get()))) return;
    // As a dialog on Windows: the focus starts on the first tab stop.
    const std::vector<GtkNativeWindow*> stops = TabStops();
    if (!stops.empty()) gtk_widget_grab_focus(stops.front()->widget_.get());
}

void GtkNativeWindow::PlaceAfter(NativeWindow* previous)
{
    // Forms: the stacking of top-level windows is the window manager's.
    if (!form_) return;
    std::vector<GtkNativeWindow*>& order = form_->children_;
    std::erase(order, this);
    auto* after = static_cast<GtkNativeWindow*>(previous);
    auto at = after ? std::find(order.begin(), order.end(), after) : order.end();
    order.insert(at == order.end() ? order.begin() : at + 1, this);
    form_->Relabel();
}

// The caption in the label's font, as the label lays it out.
Size GtkNativeWindow::TextExtent() const
{
    if (kind_ != WindowKind::Label) return {};
    const char* text = gtk_label_get_text(GTK_LABEL(widget_.get()));
    if (!text || !*text) return {};
    const ObjectRef<PangoLayout> layout(gtk_widget_create_pango_layout(widget_.get(), text));
    // The font the label's style gets, which GTK may not have applied yet.
    const FontDescription font = DescribeFont(font_.value_or(FontRequest{}));
    pango_layout_set_font_description(layout.get(), font.get());
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    return {width, height};
}

// A form follows the text DPI as Windows' forms follow the screen's: it keeps its place and
// scales its size, and the library scales its controls and fonts again.
void GtkNativeWindow::OnResolution(GdkScreen*, GParamSpec*, gpointer self)
{
    Guarded([&] {
        auto* form = static_cast<GtkNativeWindow*>(self);
        const int dpi = TextDpi();
        if (dpi == form->dpi_) return;
        const auto rescale = [&](int value) {
            return static_cast<int>(std::lround(double(value) * dpi / form->dpi_));
        };
        const Bounds suggested{form->bounds_.left, form->bounds_.top, rescale(form->bounds_.width),
                               rescale(form->bounds_.height)};
        form->dpi_ = dpi;
        if (form->events_) form->events_->NativeDpiChanged(dpi, suggested);
    });
}

gboolean GtkNativeWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self)
{
    // The form decides; it does not simply go away.
    Guarded([&] {
        if (WindowEvents* events = static_cast<GtkNativeWindow*>(self)->events_) events->NativeCloseRequest();
    });
    return TRUE;
}

void GtkNativeWindow::OnClicked(GtkButton*, gpointer self)
{
    Guarded([&] {
        if (WindowEvents* events = static_cast<GtkNativeWindow*>(self)->events_) events->NativeClick();
    });
}

// --- An edit's text and assistive technology -------------------------------------------------

// Every text set is written into the entry at once: it shows it from the next frame on, and the
// entry's text (Text(), the accessible's text) is the latest. What assistive technology hears of
// it is the change over a frame instead of each text set. gtk_entry_set_text announces every
// text as two events (the old text deleted, the new one inserted), each a D-Bus signal to every
// listener; a worker handing over 65535 values raises 131,070 of them in seconds, which makes the
// count several times slower with a listener and floods a screen reader until it says nothing.
// Written into the entry's buffer instead, a text set raises no accessibility event (GTK's entry
// accessible hears only the entry's editing signals); a frame of the entry then tells the change
// since the last one told, the removed text and the inserted text, at most every
// kAnnounceGapUs. Typing and other edits through the entry itself are told by GTK as ever.
void GtkNativeWindow::SetEditText(const std::string& text)
{
    GtkEntry* entry = GTK_ENTRY(widget_.get());
    const char* shown = gtk_entry_get_text(entry);
    if (text == (shown ? shown : "")) return;  // as gtk_entry_set_text: no change, no event
    if (!announceTick_) {
        announced_ = shown ? shown : "";
        announceTick_ = gtk_widget_add_tick_callback(widget_.get(), &OnFrame, this, nullptr);
    }
    // Removing the old text takes the cursor to the start, as gtk_entry_set_text leaves it.
    gtk_entry_buffer_set_text(gtk_entry_get_buffer(entry), text.c_str(), -1);
}

gboolean GtkNativeWindow::OnFrame(GtkWidget*, GdkFrameClock* clock, gpointer self)
{
    auto* window = static_cast<GtkNativeWindow*>(self);
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (now - window->lastAnnounced_ < kAnnounceGapUs) return G_SOURCE_CONTINUE;
    window->lastAnnounced_ = now;
    window->announceTick_ = 0;
    window->Announce();
    return G_SOURCE_REMOVE;
}

// The accessible's "text-remove" and "text-insert" carry their text, so the removed text is told
// right although the entry no longer holds it (a "text-changed" would be read from the entry).
void GtkNativeWindow::Announce()
{
    const char* now = gtk_entry_get_text(GTK_ENTRY(widget_.get()));
    const std::string text = now ? now : "";
    if (text == announced_) return;
    AtkObject* accessible = Accessible();
    const auto length = [](const std::string& s) { return gint(g_utf8_strlen(s.c_str(), gssize(s.size()))); };
    if (!announced_.empty()) g_signal_emit_by_name(accessible, "text-remove", 0, length(announced_), announced_.c_str());
    if (!text.empty()) g_signal_emit_by_name(accessible, "text-insert", 0, length(text), text.c_str());
    announced_.clear();
}

// --- Captions and their mnemonics ----------------------------------------------------------------

// "&x" makes x the caption's mnemonic, "&&" is a literal "&" (MnemonicCaption). Alt+x presses a
// button (GTK's own mnemonic activation); a label's moves the focus on (OnLabelMnemonic).
void GtkNativeWindow::SetCaption(const std::string& caption)
{
    caption_ = caption;
    const std::string text = MnemonicCaption(caption);
    if (kind_ == WindowKind::Button) {
        gtk_button_set_label(GTK_BUTTON(widget_.get()), text.c_str());
        gtk_button_set_use_underline(GTK_BUTTON(widget_.get()), TRUE);
        ApplyFont();  // the button may have made its label anew
        return;
    }
    gtk_label_set_text_with_mnemonic(GTK_LABEL(widget_.get()), text.c_str());
    if (form_) form_->Relabel();
}

// The caption as it is shown: without its mnemonic's mark.
std::string GtkNativeWindow::ShownCaption() const
{
    if (kind_ != WindowKind::Label) return Text();
    const char* text = gtk_label_get_text(GTK_LABEL(widget_.get()));
    return text ? text : "";
}

// As a static text's mnemonic on Windows: the focus goes to the next tab stop after the label in
// tab order, round to the first past the last. The label itself never takes the focus.
gboolean GtkNativeWindow::OnLabelMnemonic(GtkWidget*, gboolean, gpointer self)
{
    const auto* label = static_cast<GtkNativeWindow*>(self);
    if (!label->form_) return FALSE;
    const std::vector<GtkNativeWindow*>& order = label->form_->children_;
    const auto at = std::find(order.begin(), order.end(), label);
    if (at == order.end()) return FALSE;
    for (std::size_t step = 1; step < order.size(); ++step) {
        GtkNativeWindow* next = order[std::size_t(at - order.begin() + std::ptrdiff_t(step)) % order.size()];
        if (next->IsTabStop()) {
            gtk_widget_grab_focus(next->widget_.get());
            return TRUE;
        }
    }
    return FALSE;  // nothing to go to: GTK's bell
}

// --- Tab order --------------------------------------------------------------------------------

bool GtkNativeWindow::IsTabStop() const
{
    GtkWidget* widget = widget_.get();
    return tabStop_ && gtk_widget_get_visible(widget) && gtk_widget_is_sensitive(widget) &&
           gtk_widget_get_can_focus(widget);
}

std::vector<GtkNativeWindow*> GtkNativeWindow::TabStops() const
{
    std::vector<GtkNativeWindow*> stops;
    for (GtkNativeWindow* child : children_)
        if (child->IsTabStop()) stops.push_back(child);
    return stops;
}

// GTK moves the focus among a GtkFixed's children by their places on the screen; Tab and
// Shift+Tab go through the stored tab order here instead. The other directions (arrows) are
// GTK's. Past the last stop the form's window gets the focus chain back and starts it again.
gboolean GtkNativeWindow::OnFocus(GtkWidget* fixed, GtkDirectionType direction, gpointer self)
{
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
    std::vector<GtkNativeWindow*> stops = static_cast<GtkNativeWindow*>(self)->TabStops();
    if (direction == GTK_DIR_TAB_BACKWARD) std::reverse(stops.begin(), stops.end());
    GtkWidget* current = gtk_container_get_focus_child(GTK_CONTAINER(fixed));
    auto next = stops.begin();
    for (auto it = stops.begin(); it != stops.end(); ++it)
        if ((*it)->widget_.get() == current) next = it + 1;
    for (; next != stops.end(); ++next)
        if (gtk_widget_child_focus((*next)->widget_.get(), direction)) return TRUE;
    g_signal_stop_emission_by_name(fixed, "focus");  // GTK's own order must not follow
    return FALSE;
}

// --- Accessibility ----------------------------------------------------------------------------

// Which label names an edit box. Windows names a control after the static text just before it
// in z order; stored forms do not keep it there (it is the tab order), and screen readers go by
// the text beside a field: the nearest label left of the box on its line, else right above it.
GtkNativeWindow* GtkNativeWindow::LabelOf(const GtkNativeWindow& edit) const
{
    const Bounds& e = edit.bounds_;
    GtkNativeWindow* best = nullptr;
    int bestDistance = 0;
    for (GtkNativeWindow* child : children_) {
        if (child->kind_ != WindowKind::Label || !gtk_widget_get_visible(child->widget_.get())) continue;
        const Bounds& l = child->bounds_;
        int distance = -1;
        if (Gap(l.top, l.top + l.height, e.top, e.top + e.height) == 0 && l.left + l.width <= e.left + e.width / 2)
            distance = std::max(0, e.left - (l.left + l.width));
        else if (l.top + l.height <= e.top && Gap(l.left, l.left + l.width, e.left, e.left + e.width) == 0)
            distance = 10000 + e.top - (l.top + l.height);  // above comes after beside
        if (distance >= 0 && (!best || distance < bestDistance)) {
            best = child;
            bestDistance = distance;
        }
    }
    return best;
}

void GtkNativeWindow::Relabel()
{
    for (GtkNativeWindow* child : children_)
        if (child->kind_ == WindowKind::Edit) child->SetLabelledBy(LabelOf(*child));
}

// GTK names an entry after nothing by itself (a mnemonic label gives only the relations), so the
// name is set on its accessible object, beside the LABELLED_BY / LABEL_FOR pair.
void GtkNativeWindow::SetLabelledBy(GtkNativeWindow* label)
{
    AtkObject* self = Accessible();
    if (label != labelledBy_) {
        if (labelledBy_) {
            atk_object_remove_relationship(self, ATK_RELATION_LABELLED_BY, labelledBy_->Accessible());
            atk_object_remove_relationship(labelledBy_->Accessible(), ATK_RELATION_LABEL_FOR, self);
        }
        if (label) {
            atk_object_add_relationship(self, ATK_RELATION_LABELLED_BY, label->Accessible());
            atk_object_add_relationship(label->Accessible(), ATK_RELATION_LABEL_FOR, self);
        }
        labelledBy_ = label;
    }
    if (label) {
        atk_object_set_name(self, label->ShownCaption().c_str());
        nameFromLabel_ = true;
    } else if (nameFromLabel_) {
        atk_object_set_name(self, "");
        nameFromLabel_ = false;
    }
}

}  // namespace

std::unique_ptr<NativeWindow> CreateWindow(const WindowParams& params)
{
    return std::make_unique<GtkNativeWindow>(params);
}

}  // namespace tk::gtk
