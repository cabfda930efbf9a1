#include "toolkit/controls.h"

#include <algorithm>
#include <cstdint>

#include "toolkit/loader.h"

namespace tk {

// --- DPI ------------------------------------------------------------------------------------

namespace {

// value * numerator / denominator, halves away from zero (denominator > 0).
int MulDivRounded(int value, int numerator, int denominator)
{
    const std::int64_t product = std::int64_t{value} * numerator;
    const std::int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

}  // namespace

int ScaleToDpi(int value, int dpi)
{
    return MulDivRounded(value, dpi, kDesignDpi);
}

int ScaleFromDpi(int value, int dpi)
{
    return dpi > 0 ? MulDivRounded(value, kDesignDpi, dpi) : value;
}

Bounds ScaleToDpi(const Bounds& b, int dpi)
{
    return {ScaleToDpi(b.left, dpi), ScaleToDpi(b.top, dpi), ScaleToDpi(b.width, dpi), ScaleToDpi(b.height, dpi)};
}

Bounds ScaleFromDpi(const Bounds& b, int dpi)
{
    return {ScaleFromDpi(b.left, dpi), ScaleFromDpi(b.top, dpi), ScaleFromDpi(b.width, dpi),
            ScaleFromDpi(b.height, dpi)};
}

FontRequest ScaleToDpi(FontRequest font, int dpi)
{
    if (!font.useDefault) font.height = ScaleToDpi(font.height, dpi);
    font.dpi = dpi;
    return font;
}

Bounds FitToCaption(const Bounds& given, const Size& caption, std::span<const Bounds> siblings)
{
    Bounds shown = given;
    shown.height = std::max(given.height, caption.height);
    if (caption.width <= given.width) return shown;
    int room = caption.width;
    for (const Bounds& other : siblings) {
        const bool onItsLine = other.top < shown.top + shown.height && shown.top < other.top + other.height;
        if (onItsLine && other.left > given.left) room = std::min(room, other.left - given.left);
    }
    shown.width = std::max(given.width, room);
    return shown;
}

// --- TControl -------------------------------------------------------------------------------

const TClass& TControl::ClassInfo()
{
    // Setters get the control, the stored value and the loader's context (which types the value).
    using Stored = const tpf0::Value&;
    using Loading = const LoadContext&;
    static const TClass info =
        ClassBuilder<TControl, TComponent>("TControl")
            .Property("Left", [](TControl& c, Stored v, Loading x) { c.SetBounds({x.Int(v), c.Top(), c.Width(), c.Height()}); })
            .Property("Top", [](TControl& c, Stored v, Loading x) { c.SetBounds({c.Left(), x.Int(v), c.Width(), c.Height()}); })
            .Property("Width", [](TControl& c, Stored v, Loading x) { c.SetBounds({c.Left(), c.Top(), x.Int(v), c.Height()}); })
            .Property("Height", [](TControl& c, Stored v, Loading x) { c.SetBounds({c.Left(), c.Top(), c.Width(), x.Int(v)}); })
            .ObjectProperty<TFont>("Font", [](TControl& c) { return &c.Font(); })
            .Property("ParentFont", [](TControl& c, Stored v, Loading x) { c.SetParentFont(x.Bool(v)); })
            .Property("ParentColor", [](TControl& c, Stored v, Loading x) { c.SetParentColor(x.Bool(v)); })
            .Property("OnClick", [](TControl& c, Stored v, Loading x) { c.OnClick = x.Method(v); });
    return info;
}

TControl::TControl(TComponent* owner) : TComponent(owner)
{
    SetClassType(ClassInfo());
    font_.OnChange = [this] {
        parentFont_ = false;
        FontChanged();
    };
}

TControl::~TControl()
{
    native_.reset();
    if (parent_) parent_->RemoveControl(this);
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent == parent_) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (parent_) parent_->InsertControl(this);
}

void TControl::SetParentComponent(TComponent* parent)
{
    if (auto* container = dynamic_cast<TWinControl*>(parent)) SetParent(container);
}

void TControl::SetBounds(const Bounds& bounds)
{
    bounds_ = bounds;
    ApplyBounds();
    if (parent_) parent_->ChildrenChanged(this);
}

Bounds TControl::NativeBounds() const
{
    return ScaleToDpi(bounds_, Dpi());
}

void TControl::ApplyBounds()
{
    if (native_) native_->SetBounds(NativeBounds());
}

int TControl::Dpi() const
{
    return parent_ ? parent_->Dpi() : dpi_;
}

std::string TControl::Text() const
{
    return native_ ? native_->Text() : text_;
}

void TControl::SetText(std::string_view text)
{
    text_.assign(text);
    if (!native_) return;
    native_->SetText(text);
    TextChanged();
}

void TControl::SetParentFont(bool parentFont)
{
    parentFont_ = parentFont;
    FontChanged();
}

FontRequest TControl::EffectiveFont() const
{
    if (parentFont_ && parent_) return parent_->EffectiveFont();
    return font_.Request();
}

void TControl::Click()
{
    if (OnClick) OnClick(this);
}

void TControl::CreateHandle()
{
    if (native_) return;
    WindowParams params;
    params.kind = Kind();
    params.className = ClassName();
    params.parent = parent_ ? parent_->Native() : nullptr;
    params.events = this;
    params.text = text_;
    params.tabStop = WantsTabStop();
    // A form is made for the DPI of the screen it goes to; its controls for the form's.
    if (!parent_) dpi_ = GetBackend().ScreenDpi(bounds_);
    params.dpi = Dpi();
    params.bounds = ScaleToDpi(bounds_, params.dpi);
    native_ = GetBackend().CreateNativeWindow(params);
    // The system may have put a new form on a screen of another DPI: then it is scaled for that.
    if (!parent_ && native_->Dpi() != dpi_) {
        dpi_ = native_->Dpi();
        native_->SetBounds(ScaleToDpi(bounds_, dpi_));
    }
    native_->SetFont(ScaleToDpi(EffectiveFont(), Dpi()));
    // A place that follows the text in its font (a label's) is known now.
    if (parent_ && NativeBounds() != params.bounds) ApplyBounds();
}

void TControl::FontChanged()
{
    if (native_) native_->SetFont(ScaleToDpi(EffectiveFont(), Dpi()));
}

void TControl::DpiChanged()
{
    if (!native_) return;
    // The font first: a label's place follows its text in it.
    native_->SetFont(ScaleToDpi(EffectiveFont(), Dpi()));
    if (parent_) ApplyBounds();
}

// The form takes the place the system suggests, and its stored place follows, at the design DPI:
// a stored size that the suggested one only rounds differently (the system scales the size the
// window has, itself rounded) is kept, so that moving between screens does not drift it.
// Everything on the form is scaled again from what is stored.
void TControl::NativeDpiChanged(int dpi, const Bounds& suggested)
{
    if (parent_ || dpi <= 0) return;  // controls follow their form
    dpi_ = dpi;
    const auto follow = [dpi](int stored, int now) {
        const int scaled = ScaleToDpi(stored, dpi);
        return now - scaled >= -1 && now - scaled <= 1 ? stored : ScaleFromDpi(now, dpi);
    };
    bounds_ = {ScaleFromDpi(suggested.left, dpi), ScaleFromDpi(suggested.top, dpi),
               follow(bounds_.width, suggested.width), follow(bounds_.height, suggested.height)};
    if (native_) native_->SetBounds(suggested);
    DpiChanged();
}

// --- TWinControl ----------------------------------------------------------------------------

const TClass& TWinControl::ClassInfo()
{
    static const TClass info =
        ClassBuilder<TWinControl, TControl>("TWinControl")
            .Property("TabOrder",
                      [](TWinControl& control, const tpf0::Value& value, const LoadContext& context) {
                          const int order = context.Int(value);
                          if (order < -1) context.Fail("a tab order is -1 or more");
                          control.SetTabOrder(order);
                      })
            .Property("TabStop", [](TWinControl& control, const tpf0::Value& value, const LoadContext& context) {
                control.SetTabStop(context.Bool(value));
            });
    return info;
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner)
{
    SetClassType(ClassInfo());
}

TWinControl::~TWinControl()
{
    // Children outlive this part of the object (their owner releases them later): cut them loose
    // and take their windows down before this one's.
    for (TControl* control : controls_) {
        control->native_.reset();
        control->parent_ = nullptr;
    }
    controls_.clear();
}

void TWinControl::SetTabOrder(int tabOrder)
{
    tabOrder_ = tabOrder;
    if (native_ && Parent()) Parent()->ApplyTabOrder();
}

void TWinControl::InsertControl(TControl* control)
{
    controls_.push_back(control);
    if (native_) {
        control->CreateHandle();
        ApplyTabOrder();
    }
    ChildrenChanged(control);
}

void TWinControl::RemoveControl(TControl* control)
{
    std::erase(controls_, control);
    ChildrenChanged(control);
}

void TWinControl::ChildrenChanged(const TControl* changed)
{
    for (TControl* control : controls_)
        if (control != changed) control->SiblingsChanged();
}

void TWinControl::CreateHandle()
{
    if (native_) return;
    TControl::CreateHandle();
    for (TControl* control : controls_) control->CreateHandle();
    ApplyTabOrder();
}

void TWinControl::FontChanged()
{
    TControl::FontChanged();
    for (TControl* control : controls_)
        if (control->ParentFont()) control->FontChanged();
}

void TWinControl::DpiChanged()
{
    TControl::DpiChanged();
    for (TControl* control : controls_) control->DpiChanged();
}

// The native z-order is the tab order. Controls that take part in it fill their own slots in the
// stored order sorted by TabOrder (ties keep stored order); the others keep their places.
void TWinControl::ApplyTabOrder()
{
    std::vector<TWinControl*> stops;
    for (TControl* control : controls_)
        if (auto* win = dynamic_cast<TWinControl*>(control)) stops.push_back(win);
    std::stable_sort(stops.begin(), stops.end(), [](const TWinControl* a, const TWinControl* b) {
        const auto key = [](const TWinControl* c) { return c->tabOrder_ < 0 ? INT32_MAX : c->tabOrder_; };
        return key(a) < key(b);
    });
    auto nextStop = stops.begin();
    NativeWindow* previous = nullptr;
    for (TControl* control : controls_) {
        TControl* placed = dynamic_cast<TWinControl*>(control) ? *nextStop++ : control;
        if (!placed->native_) continue;
        placed->native_->PlaceAfter(previous);
        previous = placed->native_.get();
    }
}

}  // namespace tk
