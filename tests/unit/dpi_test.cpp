// Screen DPI: the program's real form built on screens of 96 to 192 DPI, values written at run
// time, and a form moved to a screen of another DPI. The stored places and font heights stay in
// 96-DPI units; only what the native windows get is scaled.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fake_backend.h"
#include "mainwindow/Unit1.h"
#include "test_files.h"
#include "toolkit/controls.h"
#include "toolkit/loader.h"
#include "toolkit/stdctrls.h"

namespace {

using tk::Bounds;

TEST(DpiScale, RoundsHalvesAwayFromZeroBothWays)
{
    struct Case {
        int value, dpi, scaled;
    };
    const Case cases[] = {
        {349, 144, 524},  // 523.5
        {-16, 144, -24}, {-11, 144, -17},  // -16.5
        {23, 144, 35},    // 34.5
        {23, 120, 29},    // 28.75
        {233, 120, 291},  // 291.25
        {0, 192, 0},      {65, 192, 130},  {1, 96, 1},
        {-3, 120, -4},    // -3.75
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(c.dpi));
        EXPECT_EQ(tk::ScaleToDpi(c.value, c.dpi), c.scaled);
    }
    struct Back {
        int value, dpi, unscaled;
    };
    const Back backs[] = {{524, 144, 349}, {35, 144, 23}, {400, 144, 267}, {-17, 144, -11}, {291, 120, 233}, {7, 96, 7}};
    for (const Back& c : backs) {
        SCOPED_TRACE(std::to_string(c.value) + " from " + std::to_string(c.dpi));
        EXPECT_EQ(tk::ScaleFromDpi(c.value, c.dpi), c.unscaled);
    }
    EXPECT_EQ(tk::ScaleToDpi(Bounds{349, 262, 233, 138}, 144), (Bounds{524, 393, 350, 207}));
    EXPECT_EQ(tk::ScaleFromDpi(Bounds{524, 393, 350, 207}, 144), (Bounds{349, 262, 233, 138}));
}

// The program's real form, loaded and given its native windows on a fake screen of some DPI.
class FormOnScreen : public ::testing::Test {
protected:
    void Build(int screenDpi)
    {
        backend.screenDpi = screenDpi;
        form->SetClassType(TForm1::ClassInfo());
        tk::LoadComponent(*form, ReadBytes(POTOKI_REAL_FORM));
        form->CreateHandle();
    }

    fake::Window* Native(const tk::TControl* control) { return fake::WindowOf(control); }

    // What the native windows hold at one DPI, written out: the form (outer left/top, client
    // size), the box, the label, the button, the label's font height.
    struct Places {
        int dpi;
        Bounds form, edit, label, button;
        int labelFontHeight;
    };

    void ExpectPlaces(const Places& at)
    {
        SCOPED_TRACE("at " + std::to_string(at.dpi) + " DPI");
        EXPECT_EQ(Native(form.get())->bounds, at.form);
        EXPECT_EQ(Native(form->Edit1)->bounds, at.edit);
        EXPECT_EQ(Native(form->Label1)->bounds, at.label);
        EXPECT_EQ(Native(form->Button1)->bounds, at.button);
        EXPECT_EQ(Native(form->Label1)->font.height, at.labelFontHeight);
        for (const tk::TControl* control : {static_cast<const tk::TControl*>(form.get()),
                                            static_cast<const tk::TControl*>(form->Edit1),
                                            static_cast<const tk::TControl*>(form->Label1),
                                            static_cast<const tk::TControl*>(form->Button1)}) {
            SCOPED_TRACE(control->Name());
            EXPECT_EQ(control->Dpi(), at.dpi);
            EXPECT_EQ(Native(control)->font.dpi, at.dpi) << "the font is asked for at the window's DPI";
        }
        // The box and the button show the platform's default font for that DPI: no height of ours.
        EXPECT_TRUE(Native(form->Edit1)->font.useDefault);
        EXPECT_TRUE(Native(form->Button1)->font.useDefault);
    }

    // The stored values, which the program's code reads, whatever the DPI.
    void ExpectStoredValues()
    {
        EXPECT_EQ(form->Edit1->BoundsRect(), (Bounds{80, 40, 144, 23}));
        EXPECT_EQ(form->Label1->BoundsRect(), (Bounds{11, 40, 65, 20}));
        EXPECT_EQ(form->Button1->BoundsRect(), (Bounds{64, 88, 104, 25}));
        EXPECT_EQ(form->Label1->Font().Request().height, -16);
        EXPECT_EQ(form->Label1->EffectiveFont().dpi, tk::kDesignDpi);
    }

    static constexpr Places k96{96, {349, 262, 233, 138}, {80, 40, 144, 23}, {11, 40, 65, 20}, {64, 88, 104, 25}, -16};
    static constexpr Places k120{120, {436, 328, 291, 173}, {100, 50, 180, 29}, {14, 50, 81, 25}, {80, 110, 130, 31}, -20};
    static constexpr Places k144{144, {524, 393, 350, 207}, {120, 60, 216, 35}, {17, 60, 98, 30}, {96, 132, 156, 38}, -24};
    static constexpr Places k192{192, {698, 524, 466, 276}, {160, 80, 288, 46}, {22, 80, 130, 40}, {128, 176, 208, 50}, -32};

    fake::Backend backend;
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>(nullptr);
};

TEST_F(FormOnScreen, IsBuiltScaledToTheScreensDpiWithItsStoredValuesUnchanged)
{
    for (const Places& at : {k96, k120, k144, k192}) {
        SCOPED_TRACE("screen at " + std::to_string(at.dpi) + " DPI");
        form = std::make_unique<TForm1>(nullptr);
        Build(at.dpi);
        ExpectPlaces(at);
        ExpectStoredValues();
    }
}

TEST_F(FormOnScreen, AFormTheSystemShowsAtAnotherDpiIsScaledForThatOne)
{
    backend.formsShownAtDpi = 144;
    Build(96);
    ExpectPlaces(k144);
    ExpectStoredValues();
}

TEST_F(FormOnScreen, ValuesWrittenAtRunTimeAreInDesignUnitsAndScaledForTheWindow)
{
    Build(144);
    form->Edit1->SetBounds({10, 20, 100, 30});
    EXPECT_EQ(form->Edit1->BoundsRect(), (Bounds{10, 20, 100, 30}));
    EXPECT_EQ(Native(form->Edit1)->bounds, (Bounds{15, 30, 150, 45}));

    form->Label1->Font().SetHeight(-20);
    EXPECT_EQ(form->Label1->EffectiveFont().height, -20);
    EXPECT_EQ(Native(form->Label1)->font.height, -30);

    // A font given to the form reaches the box, which takes its parent's, scaled once.
    form->Font().SetHeight(-12);
    EXPECT_EQ(form->Edit1->EffectiveFont().height, -12);
    EXPECT_EQ(Native(form->Edit1)->font.height, -18);
    EXPECT_FALSE(Native(form->Edit1)->font.useDefault);

    // A control added at run time is made at its form's DPI.
    auto* added = new tk::TLabel(form.get());
    added->SetBounds({4, 6, 50, 20});
    added->SetParent(form.get());
    ASSERT_NE(Native(added), nullptr);
    EXPECT_EQ(Native(added)->bounds, (Bounds{6, 9, 75, 30}));
    EXPECT_EQ(Native(added)->dpi, 144);
}

TEST_F(FormOnScreen, MovedToAnotherDpiTakesTheSuggestedPlaceAndScalesItsControlsAgain)
{
    Build(96);
    ExpectPlaces(k96);
    fake::Window* window = Native(form.get());

    struct Move {
        int dpi = 0;
        Bounds suggested;  // at the new DPI
        Bounds stored;     // the form's stored place afterwards, at 96
        const Places& places;
    };
    const Move moves[] = {
        // The system's suggestion is taken as it is. A size that only rounds differently from
        // the form's own scale (350 x 207 here) leaves the stored size as it was, one that
        // differs more becomes the stored size.
        {144, {400, 300, 351, 208}, {267, 200, 233, 138}, k144},
        {192, {800, 600, 470, 280}, {400, 300, 235, 140}, k192},
        {96, {267, 200, 235, 140}, {267, 200, 235, 140}, k96},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE("to " + std::to_string(move.dpi) + " DPI");
        window->ChangeDpi(move.dpi, move.suggested);
        Places expected = move.places;
        expected.form = move.suggested;
        ExpectPlaces(expected);
        EXPECT_EQ(form->BoundsRect(), move.stored);
        // The children's stored values are what they were: scaling never drifts them.
        EXPECT_EQ(form->Edit1->BoundsRect(), (Bounds{80, 40, 144, 23}));
        EXPECT_EQ(form->Label1->BoundsRect(), (Bounds{11, 40, 65, 20}));
        EXPECT_EQ(form->Button1->BoundsRect(), (Bounds{64, 88, 104, 25}));
        EXPECT_EQ(form->Label1->Font().Request().height, -16);
    }
}

TEST_F(FormOnScreen, AChangeOfDpiReportedToAControlIsLeftToItsForm)
{
    Build(96);
    fake::Window* edit = Native(form->Edit1);
    // Only a form is told of a new DPI; a control hearing of one (a platform that passes it on
    // to every window) leaves its place to the form's scaling.
    edit->params.events->NativeDpiChanged(144, {1, 2, 3, 4});
    EXPECT_EQ(edit->bounds, (Bounds{80, 40, 144, 23}));
    EXPECT_EQ(form->Edit1->BoundsRect(), (Bounds{80, 40, 144, 23}));
    EXPECT_EQ(form->Edit1->Dpi(), 96);
}

// A label whose caption outgrows its stored width (hinted text at another DPI, a missing face
// replaced by a wider one) grows to it, but never past the next control beside it on its line,
// at every DPI: there the caption is cut. The program's form: the label at 11, 40, 65 x 20 left
// of the box at 80, 40, 144 x 23, the button below both.
class LabelFit : public FormOnScreen {
protected:
    void BuildWithCaption(int dpi, tk::Size caption)
    {
        backend.measureText = [caption](std::string_view text, const tk::FontRequest&) {
            return text.empty() ? tk::Size{} : caption;
        };
        Build(dpi);
    }
};

TEST_F(LabelFit, GrowsToItsCaptionUpToTheNextControlOnItsLine)
{
    struct Case {
        const char* what = nullptr;
        int dpi = 0;
        tk::Size caption;            // in the window's pixels
        std::optional<Bounds> box;   // the box moved there (stored units) after the form is built
        Bounds label;                // where the label's window is then
    };
    const Case cases[] = {
        {"fits its stored width", 96, {60, 19}, {}, {11, 40, 65, 20}},
        {"fits its scaled width", 144, {97, 28}, {}, {17, 60, 98, 30}},
        {"grows where there is room", 96, {68, 19}, {}, {11, 40, 68, 20}},
        {"grows where there is room", 144, {101, 28}, {}, {17, 60, 101, 30}},
        {"grows where there is room", 192, {137, 38}, {}, {22, 80, 137, 40}},
        {"grows up to the box's left edge", 96, {69, 19}, {}, {11, 40, 69, 20}},
        {"stops at the box", 96, {82, 19}, {}, {11, 40, 69, 20}},
        {"stops at the box", 144, {123, 28}, {}, {17, 60, 103, 30}},
        {"stops at the box", 192, {164, 38}, {}, {22, 80, 138, 40}},
        {"grows in height as well", 144, {90, 33}, {}, {17, 60, 98, 33}},
        {"a box below its line is no neighbour", 96, {82, 19}, Bounds{80, 60, 144, 23}, {11, 40, 82, 20}},
        {"a box below its line is no neighbour", 192, {164, 38}, Bounds{80, 60, 144, 23}, {22, 80, 164, 40}},
        {"a box above its line is no neighbour", 144, {123, 28}, Bounds{80, 10, 144, 23}, {17, 60, 123, 30}},
        {"a box touching its line is beside it", 144, {123, 28}, Bounds{80, 18, 144, 23}, {17, 60, 103, 30}},
        {"a box reached by its grown height is beside it", 96, {82, 26}, Bounds{80, 65, 144, 23}, {11, 40, 69, 26}},
        {"a box left of it is no neighbour", 96, {82, 19}, Bounds{0, 40, 8, 23}, {11, 40, 82, 20}},
        {"a box over its stored width keeps that width", 96, {82, 19}, Bounds{50, 40, 144, 23}, {11, 40, 65, 20}},
        {"a box farther right lets it grow more", 192, {164, 38}, Bounds{100, 40, 124, 23}, {22, 80, 164, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.dpi) + " DPI");
        form = std::make_unique<TForm1>(nullptr);
        BuildWithCaption(c.dpi, c.caption);
        if (c.box) form->Edit1->SetBounds(*c.box);
        EXPECT_EQ(Native(form->Label1)->bounds, c.label);
        EXPECT_EQ(form->Label1->BoundsRect(), (Bounds{11, 40, 65, 20})) << "the stored place is kept";
    }
}

// The label follows what changes at run time: its caption, its font, the controls beside it.
TEST_F(LabelFit, FitsAgainWhenItsTextFontOrNeighboursChange)
{
    // 10 pixels a character at 16 pixels high, in proportion at other heights; the DPI is in the
    // height already.
    backend.measureText = [](std::string_view text, const tk::FontRequest& font) {
        const auto characters = static_cast<int>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        return tk::Size{characters * 10 * -font.height / 16, -font.height};
    };
    Build(144);
    fake::Window* label = Native(form->Label1);
    EXPECT_EQ(label->bounds, (Bounds{17, 60, 103, 30})) << "9 characters of 15 pixels stop at the box";

    form->Label1->SetText("Итог");  // 60 pixels
    EXPECT_EQ(label->bounds, (Bounds{17, 60, 98, 30}));
    form->Label1->Font().SetHeight(-24);  // 90 pixels, 36 high
    EXPECT_EQ(label->bounds, (Bounds{17, 60, 98, 36}));
    form->Label1->SetText("Результаты");  // 225 pixels
    EXPECT_EQ(label->bounds, (Bounds{17, 60, 103, 36}));

    form->Edit1->SetBounds({80, 100, 144, 23});  // the box leaves its line: the button is below
    EXPECT_EQ(label->bounds, (Bounds{17, 60, 225, 36}));
    auto* added = new tk::TButton(form.get());  // a control put beside it at run time
    added->SetBounds({120, 45, 50, 20});
    added->SetParent(form.get());
    EXPECT_EQ(label->bounds, (Bounds{17, 60, 163, 36}));
    delete added;
    EXPECT_EQ(label->bounds, (Bounds{17, 60, 225, 36}));

    // Moved to a screen of another DPI, it is measured in the font of that DPI.
    form->Edit1->SetBounds({80, 40, 144, 23});
    Native(form.get())->ChangeDpi(96, {349, 262, 233, 138});
    EXPECT_EQ(label->bounds, (Bounds{11, 40, 69, 24}));
    EXPECT_EQ(form->Label1->BoundsRect(), (Bounds{11, 40, 65, 20}));
}

}  // namespace
