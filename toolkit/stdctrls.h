// The standard controls: a single-line edit box, a label and a push button.
#pragma once

#include "toolkit/controls.h"

namespace tk {

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);
    static const TClass& ClassInfo();

protected:
    WindowKind Kind() const override { return WindowKind::Edit; }
};

// A label is as wide as its caption where its stored width is short of it, up to the next
// control beside it on its line (FitToCaption, controls.h).
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    static const TClass& ClassInfo();

protected:
    WindowKind Kind() const override { return WindowKind::Label; }
    Bounds NativeBounds() const override;
    void FontChanged() override;
    void TextChanged() override { ApplyBounds(); }
    void SiblingsChanged() override { ApplyBounds(); }
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    static const TClass& ClassInfo();

protected:
    WindowKind Kind() const override { return WindowKind::Button; }
};

}  // namespace tk
