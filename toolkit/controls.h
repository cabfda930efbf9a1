// Controls: components with a native window, placed in a parent control.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "toolkit/backend.h"
#include "toolkit/classes.h"
#include "toolkit/graphics.h"

namespace tk {

class TWinControl;

// Screen DPI. The program's code and the stored properties (Left, Top, Width, Height,
// ClientWidth, ClientHeight, Font.Height) stay in units of kDesignDpi, also when the program
// writes them at run time; the control layer alone scales them by the window's DPI / 96 where it
// hands them to the native window, and back where it takes a place from it. Halves are rounded
// away from zero.
int ScaleToDpi(int value, int dpi);
int ScaleFromDpi(int value, int dpi);
Bounds ScaleToDpi(const Bounds& bounds, int dpi);
Bounds ScaleFromDpi(const Bounds& bounds, int dpi);
// The font as the native window gets it at `dpi`: its height scaled (a default font's left to
// the platform, which takes its default for that DPI).
FontRequest ScaleToDpi(FontRequest font, int dpi);

// Where a label is shown, in its window's pixels: `given` (its stored place at the window's DPI),
// grown to `caption` (the size its caption takes, NativeWindow::TextExtent) where that is larger,
// since text does not grow exactly with the DPI nor keep its width where the stored face is
// missing; but never wider than up to the nearest of `siblings` (the other controls of its
// parent, at the same DPI) that stands beside it on its line: one that overlaps the label's
// rows and starts right of its left edge. Beyond that the caption is cut, as the stored layout
// promises. A stored width is kept even where a neighbour overlaps it.
Bounds FitToCaption(const Bounds& given, const Size& caption, std::span<const Bounds> siblings);

class TControl : public TComponent, protected WindowEvents {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    static const TClass& ClassInfo();

    TWinControl* Parent() const { return parent_; }
    void SetParent(TWinControl* parent);
    void SetParentComponent(TComponent* parent) override;

    int Left() const { return bounds_.left; }
    int Top() const { return bounds_.top; }
    int Width() const { return bounds_.width; }
    int Height() const { return bounds_.height; }
    const Bounds& BoundsRect() const { return bounds_; }
    void SetBounds(const Bounds& bounds);

    // The caption of a label, button or form; the text of an edit box. Read back from the native
    // window when there is one, since the user may have typed into it.
    std::string Text() const;
    void SetText(std::string_view text);

    TFont& Font() { return font_; }
    const TFont& Font() const { return font_; }
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool parentFont);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool parentColor) { parentColor_ = parentColor; }
    // The font the control shows: its own, or its parent's while ParentFont is on (at the
    // design DPI, as stored).
    FontRequest EffectiveFont() const;

    // The DPI the control is shown at: its form's, as the native window reports it (kDesignDpi
    // until the form has a native window).
    int Dpi() const;

    TNotifyEvent OnClick;
    // Runs OnClick with this control as the sender.
    virtual void Click();

    NativeWindow* Native() const { return native_.get(); }
    bool HandleAllocated() const { return native_ != nullptr; }
    // Creates the native window (and, for containers, those of the children).
    virtual void CreateHandle();

protected:
    friend class TWinControl;
    virtual WindowKind Kind() const = 0;
    virtual bool WantsTabStop() const { return false; }
    virtual void FontChanged();
    // Hands the stored place and font to the native window again, scaled to the DPI now (the
    // form's place excepted, which the platform gives it).
    virtual void DpiChanged();
    // The place the native window gets: the stored one scaled to the DPI now.
    virtual Bounds NativeBounds() const;
    // Hands NativeBounds to the native window, if there is one.
    void ApplyBounds();
    // The native window's text changed; another control of the parent was placed, moved, added
    // or removed. For controls whose place follows them.
    virtual void TextChanged() {}
    virtual void SiblingsChanged() {}
    void NativeClick() override { Click(); }
    void NativeDpiChanged(int dpi, const Bounds& suggested) override;

    std::unique_ptr<NativeWindow> native_;

private:
    TWinControl* parent_ = nullptr;
    Bounds bounds_;
    std::string text_;
    TFont font_;
    bool parentFont_ = true;
    bool parentColor_ = true;
    int dpi_ = kDesignDpi;  // a form's: the DPI of its native window
};

// A control that can hold other controls and takes part in the tab order.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    static const TClass& ClassInfo();

    std::size_t ControlCount() const { return controls_.size(); }
    TControl* Controls(std::size_t index) const { return controls_.at(index); }

    // Position in the parent's tab order (0 first); -1 until placed.
    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int tabOrder);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool tabStop) { tabStop_ = tabStop; }

    void CreateHandle() override;

protected:
    bool WantsTabStop() const override { return tabStop_; }
    void FontChanged() override;
    void DpiChanged() override;

private:
    friend class TControl;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void ChildrenChanged(const TControl* changed);
    void ApplyTabOrder();

    std::vector<TControl*> controls_;
    int tabOrder_ = -1;
    bool tabStop_ = false;
};

}  // namespace tk
