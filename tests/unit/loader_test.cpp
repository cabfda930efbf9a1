// The form loader: the program's real form read into live components, and streams that are well
// formed but name things that do not exist or do not fit, each of which must fail with a message
// that says where, and leave nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "fake_backend.h"
#include "mainwindow/Unit1.h"
#include "test_files.h"
#include "toolkit/forms.h"
#include "toolkit/loader.h"
#include "toolkit/tpf0.h"

namespace {

using tk::tpf0::ComponentNode;
using tk::tpf0::Property;
using tk::tpf0::Value;
using tk::tpf0::ValueType;

// A TForm1 as the application makes one: constructed, then given its most derived class.
std::unique_ptr<TForm1> NewForm1()
{
    // The null owner leaves the unique_ptr as the only one to release the form, so a test can call
    // reset() and look at what remains.
    auto form = std::make_unique<TForm1>(nullptr);
    // Loading depends on this step: the stored root class is checked against the form's own, and
    // the root class mismatch case below expects a message that names TForm1 beside the stored
    // TForm2.
    form->SetClassType(TForm1::ClassInfo());
    return form;
}

// --- The real form --------------------------------------------------------------------------

class RealForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stream is read before the form has a window, so these tests look at windows made
        // from finished components. BadStreams takes the opposite order, with the window first,
        // and so covers the other path.
        tk::LoadComponent(*form, ReadBytes(POTOKI_REAL_FORM));
        form->CreateHandle();
    }

    // Declared before the form, and so destroyed after it: the form's windows live in this back
    // end and have to be gone before it is. The form is also built with the back end already in
    // place.
    fake::Backend backend;
    std::unique_ptr<TForm1> form = NewForm1();
};

TEST_F(RealForm, HasItsThreeChildrenInStoredOrderInTheirFields)
{
    EXPECT_EQ(form->Name(), "Form1");
    ASSERT_EQ(form->ComponentCount(), 3u);
    struct Child {
        const char* name;
        const tk::TClass* info;
        tk::TControl* field;
    };
    // The fields can be read here because SetUp has already loaded the form. Before the load there
    // would be no components for them to hold.
    const Child children[] = {
        {"Edit1", &tk::TEdit::ClassInfo(), form->Edit1},
        {"Label1", &tk::TLabel::ClassInfo(), form->Label1},
        {"Button1", &tk::TButton::ClassInfo(), form->Button1},
    };
    ASSERT_EQ(form->ControlCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(children[i].name);
        tk::TComponent* component = form->Components(i);
        EXPECT_EQ(component->Name(), children[i].name);
        // Compares addresses, not names: a class has one TClass object, the one its ClassInfo()
        // returns, so a second description with the same name would fail here. The next check
        // covers the name itself.
        EXPECT_EQ(&component->ClassType(), children[i].info);
        EXPECT_EQ(component->ClassName(), children[i].info->Name());
        EXPECT_EQ(component, children[i].field) << "the published field holds the component of its name";
        EXPECT_EQ(component->Owner(), form.get());
        // Owner and parent are separate relations, kept in separate lists. For this flat form both
        // lists have to give the same order, and both links lead back to the form.
        EXPECT_EQ(form->Controls(i), component);
        EXPECT_EQ(children[i].field->Parent(), form.get());
        EXPECT_EQ(form->FindComponent(children[i].name), component);
    }
}

TEST_F(RealForm, EveryStoredValueIsSet)
{
    EXPECT_EQ(form->BoundsRect(), (tk::Bounds{349, 262, 233, 138}));
    EXPECT_EQ(form->Caption(), "Потоки");

    struct Control {
        const tk::TControl* control = nullptr;
        tk::Bounds bounds;
        const char* text = nullptr;
    };
    // Edit1's empty text is an expectation too: the edit must not show its own component name or
    // any other leftover text.
    const Control controls[] = {
        {form->Edit1, {80, 40, 144, 23}, ""},
        {form->Label1, {11, 40, 65, 20}, "Результат"},
        {form->Button1, {64, 88, 104, 25}, "Старт потока"},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.control->Name());
        EXPECT_EQ(c.control->BoundsRect(), c.bounds);
        EXPECT_EQ(c.control->Text(), c.text);
        // Each value is checked twice, on the component and on its fake native window. A setter
        // that stored the value without passing it on, or a window created with stale values,
        // would satisfy only the first pair.
        EXPECT_EQ(fake::WindowOf(c.control)->bounds, c.bounds);
        EXPECT_EQ(fake::WindowOf(c.control)->text, c.text);
    }
    // Tab positions count only the controls that can take the focus: Edit1 has 0 and Button1 has
    // 1, although Label1 stands between them in stored order.
    EXPECT_EQ(form->Edit1->TabOrder(), 0);
    EXPECT_EQ(form->Button1->TabOrder(), 1);
    EXPECT_TRUE(form->Edit1->TabStop());
    EXPECT_TRUE(form->Button1->TabStop());
    EXPECT_FALSE(form->Label1->ParentColor());
    EXPECT_TRUE(form->Edit1->ParentColor());
}

TEST_F(RealForm, OnlyTheLabelHasAFontOfItsOwn)
{
    // The whole request is compared with ==, so any field not set here must still have its default
    // value in the label's font. A stray change to another font property fails the test as well.
    tk::FontRequest label;
    label.useDefault = false;
    label.name = "Arial Narrow";
    label.height = -16;
    label.charset = 204;
    label.pitch = tk::FontPitch::Variable;
    label.quality = tk::FontQuality::Draft;
    label.bold = true;
    EXPECT_FALSE(form->Label1->ParentFont());
    EXPECT_EQ(form->Label1->EffectiveFont(), label);
    // The component's effective font and the font its window received are separate copies of the
    // answer. Both have to match.
    EXPECT_EQ(fake::WindowOf(form->Label1)->font, label);

    // The casts give the list a single element type, since a braced list of a form, an edit and a
    // button pointer has none. The form is in the list because it is the end of the chain: the
    // children take their font from it, and it has to fall back on the default itself.
    for (const tk::TControl* control : {static_cast<const tk::TControl*>(form.get()),
                                        static_cast<const tk::TControl*>(form->Edit1),
                                        static_cast<const tk::TControl*>(form->Button1)}) {
        SCOPED_TRACE(control->Name());
        EXPECT_TRUE(control->ParentFont());
        EXPECT_TRUE(control->EffectiveFont().useDefault);
        EXPECT_TRUE(fake::WindowOf(control)->font.useDefault);
    }
}

TEST_F(RealForm, TheNativeWindowsStandInTabOrder)
{
    fake::Window* window = fake::WindowOf(form.get());
    EXPECT_EQ(window->params.kind, tk::WindowKind::Form);
    EXPECT_EQ(window->params.className, "TForm1");
    EXPECT_EQ(window->text, "Потоки");
    // Four windows are the form's own and one for each of its three children; an extra one would
    // mean that a control had its window made twice.
    ASSERT_EQ(backend.windows.size(), 4u);
    // The label keeps its place among the children although it is no tab stop, so the order to
    // expect is Edit1, Label1, Button1 and not the two tab stops first.
    const std::vector<fake::Window*> order{fake::WindowOf(form->Edit1), fake::WindowOf(form->Label1), fake::WindowOf(form->Button1)};
    EXPECT_EQ(window->children, order);
    EXPECT_TRUE(fake::WindowOf(form->Edit1)->params.tabStop);
    EXPECT_FALSE(fake::WindowOf(form->Label1)->params.tabStop);
    EXPECT_TRUE(fake::WindowOf(form->Button1)->params.tabStop);
}

TEST_F(RealForm, ClickingTheButtonCallsButton1Click)
{
    ASSERT_TRUE(form->Button1->OnClick);
    // The stream holds only a method name. The loader has to bind it to the instance being loaded,
    // so the target is this form and not merely some object of its class.
    EXPECT_EQ(form->Button1->OnClick.Target(), form.get());
    EXPECT_FALSE(form->Edit1->OnClick);
    // Button1Click starts a worker; a refused thread shows that it ran without starting one.
    backend.threadsToRefuse = 1;
    // The click goes in through the native window, so the whole path from window to control to
    // event handler is used. The handler's EThread has to come back out of Click() for this to
    // pass.
    EXPECT_THROW(fake::WindowOf(form->Button1)->Click(), tk::EThread);
    // The count falling from 1 to 0 shows that a thread was asked for and refused; the empty list
    // after it shows that none was started.
    EXPECT_EQ(backend.threadsToRefuse, 0) << "Button1Click did not ask for a thread";
    EXPECT_TRUE(backend.stackSizes.empty());
}

TEST_F(RealForm, ReleasingTheFormTakesDownEveryWindow)
{
    form.reset();
    EXPECT_TRUE(backend.windows.empty());
}

// --- Streams that name what does not exist or does not fit ----------------------------------

Value Int(std::int64_t v)
{
    Value value;
    // Small numbers get the one-byte type and the rest the four-byte one: 80 becomes Int8, 349
    // would become Int32. Both ends of the byte range, -128 and 127, count as small. A number
    // beyond 32 bits does not belong here but in Int64 below.
    value.type = v >= -128 && v <= 127 ? ValueType::Int8 : ValueType::Int32;
    value.integer = v;
    return value;
}

Value Int64(std::int64_t v)
{
    Value value;
    // The type is fixed whatever the size of the number, so a case can put a 64-bit value where a
    // property expects a narrower one. The Width case uses 1 << 40, which is 1099511627776 and
    // cannot fit in 32 bits.
    value.type = ValueType::Int64;
    value.integer = v;
    return value;
}

Value Text(std::string text)
{
    Value value;
    value.type = ValueType::String;
    value.text = std::move(text);
    return value;
}

Value Ident(std::string text)
{
    Value value;
    // Only this tag separates an identifier from a string, as both keep their characters in the
    // same member. The OnClick case with Text("Button1Click") has the right characters and must
    // fail on the tag alone.
    value.type = ValueType::Ident;
    value.text = std::move(text);
    return value;
}

Value Bool(bool b)
{
    Value value;
    // The truth value is carried by the type itself, True or False; the integer is set to agree
    // with it.
    value.type = b ? ValueType::True : ValueType::False;
    value.integer = b ? 1 : 0;
    return value;
}

Value Set(std::vector<std::string> names)
{
    Value value;
    value.type = ValueType::Set;
    value.names = std::move(names);
    return value;
}

ComponentNode Node(std::string className, std::string name, std::vector<Property> properties = {},
                   std::vector<ComponentNode> children = {})
{
    // The flags are not a parameter and keep their default. The inherited and inline cases set
    // them on the finished node.
    ComponentNode node;
    node.className = std::move(className);
    node.name = std::move(name);
    node.properties = std::move(properties);
    node.children = std::move(children);
    return node;
}

// A small form like the real one, which loads cleanly; each case below spoils one thing in it.
ComponentNode GoodForm()
{
    // The positions matter. The cases reach into this tree by index: children 0, 1 and 2 are
    // Edit1, Label1 and Button1; Label1's properties 1 and 2 are Font.Pitch and Font.Style;
    // Button1's property 0 is OnClick. Add new properties at the end, or the cases will spoil
    // something other than what they say.
    return Node("TForm1", "Form1", {{"Left", Int(10)}, {"Caption", Text("Окно")}},
                {
                    Node("TEdit", "Edit1", {{"Left", Int(80)}, {"TabOrder", Int(0)}}),
                    Node("TLabel", "Label1",
                         {{"Caption", Text("Результат")},
                          {"Font.Pitch", Ident("fpVariable")},
                          {"Font.Style", Set({"fsBold"})},
                          {"ParentFont", Bool(false)}}),
                    Node("TButton", "Button1", {{"OnClick", Ident("Button1Click")}, {"TabOrder", Int(1)}}),
                });
}

// These return references into the form's vector of children. Adding a child to the form may move
// the vector's elements, so a reference must not be kept across a push_back on form.children.
ComponentNode& Edit1(ComponentNode& form) { return form.children[0]; }
ComponentNode& Label1(ComponentNode& form) { return form.children[1]; }
ComponentNode& Button1(ComponentNode& form) { return form.children[2]; }

struct BadStream {
    const char* what;
    std::function<void(ComponentNode&)> spoil;
    // The exact class of the exception, compared with typeid: a class derived from the expected
    // one does not match.
    std::type_index error;
    std::vector<std::string> mentions;  // what the message must name
};

const std::vector<BadStream>& SpoiledForms()
{
    // Built once and shared by both tests that walk it. Many cases append a property instead of
    // replacing one: with "text for Left", Edit1 has Left as the integer 80 and then Left as text,
    // so the loader gets past the good value and has to fail on the second. The others change a
    // value, a class name or flags in place, or add a child.
    static const std::vector<BadStream> cases = {
        {"unknown class",
         [](ComponentNode& f) { f.children.push_back(Node("TMemo", "Memo1")); },
         typeid(tk::EClassNotFound),
         {"TMemo"}},
        {"unknown property",
         [](ComponentNode& f) { Edit1(f).properties.push_back({"Colour", Int(5)}); },
         typeid(tk::EReadError),
         {"Edit1", "Colour"}},
        {"unknown property of the root",
         [](ComponentNode& f) { f.properties.push_back({"Bogus", Int(1)}); },
         typeid(tk::EReadError),
         {"Form1", "Bogus"}},
        {"unknown sub-property",
         [](ComponentNode& f) { Label1(f).properties.push_back({"Font.Bogus", Int(1)}); },
         typeid(tk::EReadError),
         {"Label1", "Font.Bogus"}},
        {"sub-property of an unknown property",
         [](ComponentNode& f) { Label1(f).properties.push_back({"Pen.Width", Int(1)}); },
         typeid(tk::EReadError),
         {"Label1", "Pen.Width"}},
        {"sub-property of a plain property",
         [](ComponentNode& f) { Edit1(f).properties.push_back({"Left.Low", Int(1)}); },
         typeid(tk::EReadError),
         {"Edit1", "Left.Low"}},
        {"a value for an object property",
         [](ComponentNode& f) { Label1(f).properties.push_back({"Font", Text("Arial")}); },
         typeid(tk::EReadError),
         {"Label1", "Font"}},
        {"text for Left",
         [](ComponentNode& f) { Edit1(f).properties.push_back({"Left", Text("80")}); },
         typeid(tk::EReadError),
         {"Edit1", "Left"}},
        {"a 64-bit integer for Width",
         [](ComponentNode& f) { Edit1(f).properties.push_back({"Width", Int64(1LL << 40)}); },
         typeid(tk::EReadError),
         {"Edit1", "Width"}},
        {"an integer for a caption",
         [](ComponentNode& f) { Button1(f).properties.push_back({"Caption", Int(7)}); },
         typeid(tk::EReadError),
         {"Button1", "Caption"}},
        {"text for ParentFont",
         [](ComponentNode& f) { Label1(f).properties.push_back({"ParentFont", Text("False")}); },
         typeid(tk::EReadError),
         {"Label1", "ParentFont"}},
        {"an identifier that is no boolean",
         [](ComponentNode& f) { Label1(f).properties.push_back({"ParentColor", Ident("Maybe")}); },
         typeid(tk::EReadError),
         {"Label1", "ParentColor"}},
        {"a tab order below -1",
         [](ComponentNode& f) { Edit1(f).properties.push_back({"TabOrder", Int(-2)}); },
         typeid(tk::EReadError),
         {"Edit1", "TabOrder"}},
        {"text for the form's ClientWidth",
         [](ComponentNode& f) { f.properties.push_back({"ClientWidth", Text("233")}); },
         typeid(tk::EReadError),
         {"Form1", "ClientWidth"}},
        {"unknown method for OnClick",
         [](ComponentNode& f) { Button1(f).properties[0].value = Ident("Button2Click"); },
         typeid(tk::EReadError),
         {"Button1", "OnClick", "Button2Click"}},
        {"text naming the method for OnClick",
         [](ComponentNode& f) { Button1(f).properties[0].value = Text("Button1Click"); },
         typeid(tk::EReadError),
         {"Button1", "OnClick"}},
        {"unknown enum ident for Font.Pitch",
         [](ComponentNode& f) { Label1(f).properties[1].value = Ident("fpWobbly"); },
         typeid(tk::EReadError),
         {"Label1", "Font.Pitch", "fpWobbly"}},
        {"unknown enum ident for Font.Quality",
         [](ComponentNode& f) { Label1(f).properties.push_back({"Font.Quality", Ident("fqBlurry")}); },
         typeid(tk::EReadError),
         {"Label1", "Font.Quality", "fqBlurry"}},
        {"unknown charset",
         [](ComponentNode& f) { Label1(f).properties.push_back({"Font.CharSet", Ident("KLINGON_CHARSET")}); },
         typeid(tk::EReadError),
         {"Label1", "Font.CharSet", "KLINGON_CHARSET"}},
        {"unknown font style",
         [](ComponentNode& f) { Label1(f).properties[2].value = Set({"fsBold", "fsBlink"}); },
         typeid(tk::EReadError),
         {"Label1", "Font.Style", "fsBlink"}},
        {"duplicate component names",
         [](ComponentNode& f) { f.children.push_back(Node("TEdit", "Edit1")); },
         typeid(tk::EReadError),
         {"Edit1"}},
        {"a component without a name",
         [](ComponentNode& f) { f.children.push_back(Node("TEdit", "")); },
         typeid(tk::EReadError),
         {"TEdit"}},
        {"a field of another class",
         [](ComponentNode& f) { Edit1(f).className = "TButton"; },
         typeid(tk::EReadError),
         {"Edit1", "TButton"}},
        {"root class mismatch",
         [](ComponentNode& f) { f.className = "TForm2"; },
         typeid(tk::EReadError),
         {"TForm2", "TForm1"}},
        {"inherited child",
         [](ComponentNode& f) { Label1(f).flags = 0x1; },
         typeid(tk::EReadError),
         {"Label1"}},
        {"inline child",
         [](ComponentNode& f) { Button1(f).flags = 0x4; },
         typeid(tk::EReadError),
         {"Button1"}},
        {"inherited root",
         [](ComponentNode& f) { f.flags = 0x1; },
         typeid(tk::EReadError),
         {"Form1"}},
        {"a bad property of a nested component",
         [](ComponentNode& f) {
             // Label2 sits inside Button1, one level deeper than the other components, and its
             // Caption is valid. The error must name Label2, the component that holds the bad
             // property, and not the parent it was reached through.
             Button1(f).children.push_back(Node("TLabel", "Label2", {{"Caption", Text("x")}, {"Hint", Text("?")}}));
         },
         typeid(tk::EReadError),
         {"Label2", "Hint"}},
    };
    return cases;
}

class BadStreams : public ::testing::Test {
protected:
    fake::Backend backend;
};

TEST_F(BadStreams, TheUnspoiledFormLoads)
{
    // The control for the tests below: since the form loads cleanly as it is, a failure there
    // comes from the one thing the case spoiled.
    auto form = NewForm1();
    ASSERT_NO_THROW(tk::LoadComponent(*form, tk::tpf0::Write(GoodForm())));
    EXPECT_EQ(form->ComponentCount(), 3u);
    EXPECT_EQ(form->Caption(), "Окно");
    EXPECT_TRUE(form->Button1->OnClick);
    EXPECT_EQ(form->Label1->EffectiveFont().pitch, tk::FontPitch::Variable);
}

// Loaded straight into a form whose window already exists, so that children get their windows
// while they are read: the exception, its message, and not a window left once the form is gone.
TEST_F(BadStreams, FailWithTheRightErrorNamingThePlaceAndLeaveNoWindow)
{
    for (const BadStream& c : SpoiledForms()) {
        SCOPED_TRACE(c.what);
        ComponentNode tree = GoodForm();
        c.spoil(tree);
        // Writing stays outside the try block. The spoiled tree must still make a well-formed
        // stream, and an error from the writer must not be taken for the loader's.
        const std::vector<std::byte> stream = tk::tpf0::Write(tree);
        auto form = NewForm1();
        // Creating the window first means that the components read before the bad spot already
        // have windows when the exception comes, which is what the check at the end of the loop
        // needs.
        form->CreateHandle();
        try {
            tk::LoadComponent(*form, stream);
            ADD_FAILURE() << "loaded without complaint";
        } catch (const tk::Exception& e) {
            // Because e is a reference to a polymorphic class, typeid gives the class actually
            // thrown and not tk::Exception.
            EXPECT_EQ(std::type_index(typeid(e)), c.error) << "got " << typeid(e).name() << ": " << e.Message();
            for (const std::string& part : c.mentions)
                EXPECT_NE(e.Message().find(part), std::string::npos) << "'" << e.Message() << "' lacks " << part;
        }
        // The form's own window rightly exists until now, so the count means something only after
        // this. The back end is shared by all cases: a window left by one would show up again in
        // those after it.
        form.reset();
        EXPECT_TRUE(backend.windows.empty()) << backend.windows.size() << " windows left";
    }
}

// The same streams as the form's stored description: the application reports the error and
// keeps neither the form nor a window.
TEST_F(BadStreams, ThroughTheApplicationLeaveNoFormAndNoWindow)
{
    for (const BadStream& c : SpoiledForms()) {
        SCOPED_TRACE(c.what);
        ComponentNode tree = GoodForm();
        c.spoil(tree);
        // The back end outlives each case, and the check below wants exactly one box from this
        // one.
        backend.errorBoxes.clear();
        // The same resource name is used for each case, so the test relies on the new stream
        // taking the place of the last one. If it did not, the message would be about the earlier
        // case.
        backend.AddResource("TFORM1", tk::tpf0::Write(tree));
        {
            // A new application for each case, closed by the inner block, so that the last check
            // sees what is left after the application too has gone.
            tk::TApplication app{nullptr};
            TForm1* reference = nullptr;
            // The loader's exception must not come out of this call. It ends in the error box, and
            // the caller's pointer stays null instead of pointing at a form already destroyed.
            app.CreateForm(reference);
            EXPECT_EQ(reference, nullptr);
            EXPECT_EQ(app.MainForm(), nullptr);
            EXPECT_EQ(app.ComponentCount(), 0u);
            EXPECT_TRUE(backend.windows.empty());
            // Asserted, because the loop below reads element 0. A failure here ends the whole
            // test, not just this case.
            ASSERT_EQ(backend.errorBoxes.size(), 1u);
            for (const std::string& part : c.mentions)
                EXPECT_NE(backend.errorBoxes[0].text.find(part), std::string::npos)
                    << "'" << backend.errorBoxes[0].text << "' lacks " << part;
        }
        EXPECT_TRUE(backend.windows.empty());
    }
}

TEST_F(BadStreams, NilForOnClickLeavesTheEventUnassigned)
{
    ComponentNode tree = GoodForm();
    Value nil;
    nil.type = ValueType::Nil;
    // Property 0 of Button1 is OnClick. Nil is a valid value for an event, unlike the string in
    // the cases above, so the load has to succeed.
    Button1(tree).properties[0].value = nil;
    auto form = NewForm1();
    tk::LoadComponent(*form, tk::tpf0::Write(tree));
    EXPECT_FALSE(form->Button1->OnClick);
}

// Loaded() comes once everything has been read, for every component, the root last.
TEST(Loader, LoadedIsCalledOnceEverythingHasBeenRead)
{
    // Static because a local class cannot use the automatic variables of the function around it.
    // The vector itself is local, and this pointer leads to it.
    static std::vector<std::string>* log = nullptr;
    class TLoadedProbe : public tk::TForm {
    public:
        using TForm::TForm;
        tk::TEdit* Edit1 = nullptr;
        // The entry tells whether the published field was already filled when the call came. A
        // call made before the children were read would log "without Edit1".
        void Loaded() override { log->push_back(Name() + (Edit1 ? " with Edit1" : " without Edit1")); }
        static const tk::TClass& ClassInfo()
        {
            // Only Edit1 is published as a field. Label1 has none in this class, and the load must
            // still accept it.
            static const tk::TClass info =
                tk::ClassBuilder<TLoadedProbe, tk::TForm>("TLoadedProbe").Field<&TLoadedProbe::Edit1>("Edit1");
            return info;
        }
    };
    std::vector<std::string> seen;
    log = &seen;
    fake::Backend backend;
    TLoadedProbe form(nullptr);
    form.SetClassType(TLoadedProbe::ClassInfo());
    // Takes the tree as it is, with no trip through the stream format. The probe is the only class
    // here that logs, so one entry also proves that the root was not called twice.
    tk::LoadComponent(form, Node("TLoadedProbe", "Probe", {}, {Node("TEdit", "Edit1"), Node("TLabel", "Label1")}));
    EXPECT_EQ(seen, std::vector<std::string>{"Probe with Edit1"});
    log = nullptr;
}

}  // namespace
