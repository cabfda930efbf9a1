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

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    static const TClass& ClassInfo();

protected:
    WindowKind Kind() const override { return WindowKind::Label; }
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    static const TClass& ClassInfo();

protected:
    WindowKind Kind() const override { return WindowKind::Button; }
};

}  // namespace tk
