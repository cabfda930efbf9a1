// The standard controls. Stored forms name them, so each registers itself here. A program
// refers to them only by name, in its form: this file is linked into every program directly, not
// picked from the library's archive (see CMakeLists.txt), or their registrations would be left out.
#include "toolkit/stdctrls.h"

#include <vector>

#include "toolkit/loader.h"

namespace tk {

namespace {

template <class T>
void SetCaption(T& control, const tpf0::Value& value, const LoadContext& context)
{
    control.SetText(context.Text(value));
}

}  // namespace

TEdit::TEdit(TComponent* owner) : TWinControl(owner)
{
    SetClassType(ClassInfo());
    SetTabStop(true);
}

const TClass& TEdit::ClassInfo()
{
    static const TClass info =
        ClassBuilder<TEdit, TWinControl>("TEdit", &CreateComponent<TEdit>).Property("Text", &SetCaption<TEdit>);
    return info;
}

static const ClassRegistration editRegistered(TEdit::ClassInfo);

TLabel::TLabel(TComponent* owner) : TControl(owner)
{
    SetClassType(ClassInfo());
}

const TClass& TLabel::ClassInfo()
{
    static const TClass info =
        ClassBuilder<TLabel, TControl>("TLabel", &CreateComponent<TLabel>).Property("Caption", &SetCaption<TLabel>);
    return info;
}

static const ClassRegistration labelRegistered(TLabel::ClassInfo);

Bounds TLabel::NativeBounds() const
{
    const Bounds given = TControl::NativeBounds();
    if (!native_ || !Parent()) return given;
    std::vector<Bounds> siblings;
    for (std::size_t i = 0; i < Parent()->ControlCount(); ++i)
        if (const TControl* other = Parent()->Controls(i); other != this)
            siblings.push_back(ScaleToDpi(other->BoundsRect(), Dpi()));
    return FitToCaption(given, native_->TextExtent(), siblings);
}

void TLabel::FontChanged()
{
    TControl::FontChanged();
    ApplyBounds();
}

TButton::TButton(TComponent* owner) : TWinControl(owner)
{
    SetClassType(ClassInfo());
    SetTabStop(true);
}

const TClass& TButton::ClassInfo()
{
    static const TClass info =
        ClassBuilder<TButton, TWinControl>("TButton", &CreateComponent<TButton>).Property("Caption", &SetCaption<TButton>);
    return info;
}

static const ClassRegistration buttonRegistered(TButton::ClassInfo);

}  // namespace tk
