// The component model: ownership, names, the class registry and what classes publish.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_backend.h"
#include "mainwindow/Unit1.h"
#include "toolkit/classes.h"
#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"

namespace {

// A component that writes its tag into a shared log when it is released.
class Recorded : public tk::TComponent {
public:
    // The log is held by reference, so the caller's vector must outlive the component. The tests
    // declare it before the root for that reason.
    Recorded(tk::TComponent* owner, std::vector<std::string>& log, std::string tag)
        : TComponent(owner), log_(log), tag_(std::move(tag))
    {
    }
    // This body runs before the base destructor, so a component logs its own tag before the tags
    // of the components it owns.
    ~Recorded() override { log_.push_back(tag_); }

    // Released along with this one, from inside its destructor (before the owner gets to it).
    tk::TComponent* alsoRelease = nullptr;

private:
    std::vector<std::string>& log_;
    std::string tag_;
};

// --- Ownership ------------------------------------------------------------------------------

TEST(Ownership, OwnerReleasesWhatItOwnsLastCreatedFirst)
{
    std::vector<std::string> log;
    auto* root = new tk::TComponent(nullptr);
    auto* a = new Recorded(root, log, "a");
    new Recorded(root, log, "b");
    new Recorded(root, log, "c");
    // Owned by a and not by root, so root still counts three components.
    new Recorded(a, log, "a.1");
    ASSERT_EQ(root->ComponentCount(), 3u);
    EXPECT_EQ(root->Components(0), a);
    EXPECT_EQ(a->Owner(), root);
    delete root;
    // Root works back from the end of its list: c, b, then a. Deleting a logs "a" first, and a's
    // base destructor then releases a.1, which is why the owned component comes last although it
    // was created last.
    EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a", "a.1"}));
}

// Deleting a component directly must take it out of its owner's list and name lookup, or the owner
// would later reach freed memory.
TEST(Ownership, AComponentReleasedEarlyLeavesItsOwner)
{
    std::vector<std::string> log;
    auto* root = new tk::TComponent(nullptr);
    auto* a = new Recorded(root, log, "a");
    auto* b = new Recorded(root, log, "b");
    auto* c = new Recorded(root, log, "c");
    // The name is set only so that the lookup after the delete can show that root no longer finds
    // b.
    b->SetName("B");
    delete b;
    ASSERT_EQ(root->ComponentCount(), 2u);
    EXPECT_EQ(root->Components(0), a);
    // The gap closes: c moves from index 2 to index 1.
    EXPECT_EQ(root->Components(1), c);
    EXPECT_EQ(root->FindComponent("B"), nullptr);
    delete root;  // must not release b a second time
    // "b" comes from the explicit delete, then root releases the remaining two, last created
    // first.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "a"}));
}

// A component whose destructor releases a sibling while the owner is releasing its list.
TEST(Ownership, ASiblingReleasedDuringTheOwnersReleaseIsReleasedOnce)
{
    class ReleasesSibling : public Recorded {
    public:
        using Recorded::Recorded;
        // A derived destructor body runs before Recorded's, so the sibling's tag is logged ahead
        // of this component's own. With alsoRelease left null the delete does nothing.
        ~ReleasesSibling() override { delete alsoRelease; }
    };
    std::vector<std::string> log;
    auto* root = new tk::TComponent(nullptr);
    auto* first = new Recorded(root, log, "first");
    new Recorded(root, log, "middle");
    auto* last = new ReleasesSibling(root, log, "last");
    // The sibling sits at index 0 and the releasing component at index 2, so the list shrinks at
    // its far end while root is still busy with the last entry.
    last->alsoRelease = first;
    delete root;
    // Root starts with last, whose destructor deletes first and only then logs itself. By then
    // first has left root's list, so middle is all that remains. An owner walking a copy of its
    // list, or indexes fixed beforehand, would delete first again.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "last", "middle"}));
}

// --- Names ----------------------------------------------------------------------------------

TEST(ComponentNames, AreUniqueAmongTheComponentsOfOneOwner)
{
    // Root lives on the stack and releases the components still in its list when the test ends, so
    // they need no delete here.
    tk::TComponent root(nullptr);
    auto* a = new tk::TComponent(&root);
    auto* b = new tk::TComponent(&root);
    a->SetName("Edit1");
    // The exception is caught by hand because its text is checked too: the message has to contain
    // the name that clashed.
    try {
        b->SetName("Edit1");
        FAIL() << "a second Edit1 was accepted";
    } catch (const tk::EComponentError& e) {
        EXPECT_NE(e.Message().find("Edit1"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(b->Name(), "") << "a refused name is not kept";
    EXPECT_EQ(root.FindComponent("Edit1"), a);

    a->SetName("Edit1");  // its own name again: no conflict
    b->SetName("Edit2");
    EXPECT_EQ(root.FindComponent("Edit2"), b);

    // Unnamed components do not collide with each other.
    auto* c = new tk::TComponent(&root);
    auto* d = new tk::TComponent(&root);
    EXPECT_NO_THROW(c->SetName(""));
    EXPECT_NO_THROW(d->SetName(""));

    // A renamed component frees its old name; a released one frees its name.
    a->SetName("Label1");
    // The component that held Edit1 is now Label1, so c can take the name over.
    EXPECT_NO_THROW(c->SetName("Edit1"));
    // b held Edit2 until here. Its release must clear the name from root's lookup for d to get it
    // on the next line.
    delete b;
    EXPECT_NO_THROW(d->SetName("Edit2"));
}

// Uniqueness is checked among the components of one owner, so two siblings can each own a Button1.
TEST(ComponentNames, TheSameNameUnderDifferentOwnersIsAllowed)
{
    tk::TComponent root(nullptr);
    auto* left = new tk::TComponent(&root);
    auto* right = new tk::TComponent(&root);
    auto* inLeft = new tk::TComponent(left);
    auto* inRight = new tk::TComponent(right);
    inLeft->SetName("Button1");
    EXPECT_NO_THROW(inRight->SetName("Button1"));
    // A component's owner is not its namesake's owner: no conflict with the owner's own name.
    left->SetName("Button1");
    // Now left and the component it owns are both called Button1. The search covers what left owns
    // and not left itself, so it returns inLeft.
    EXPECT_EQ(left->FindComponent("Button1"), inLeft);
}

// A search does not descend: root finds Panel1, but the Edit1 inside it has to be asked for from
// Panel1.
TEST(ComponentNames, FindComponentLooksOnlyAtDirectlyOwnedComponents)
{
    tk::TComponent root(nullptr);
    auto* child = new tk::TComponent(&root);
    auto* grandchild = new tk::TComponent(child);
    child->SetName("Panel1");
    grandchild->SetName("Edit1");
    EXPECT_EQ(root.FindComponent("Panel1"), child);
    EXPECT_EQ(root.FindComponent("Edit1"), nullptr);
    EXPECT_EQ(child->FindComponent("Edit1"), grandchild);
    EXPECT_EQ(root.FindComponent("Nothing"), nullptr);
    EXPECT_EQ(root.FindComponent(""), nullptr) << "an empty name never matches the unnamed";
}

// --- Classes --------------------------------------------------------------------------------

TEST(ClassRegistry, StoredFormsCanNameTheStandardControls)
{
    struct Case {
        const char* name;
        const tk::TClass* info;
    };
    const Case cases[] = {
        {"TEdit", &tk::TEdit::ClassInfo()},
        {"TLabel", &tk::TLabel::ClassInfo()},
        {"TButton", &tk::TButton::ClassInfo()},
    };
    tk::TComponent owner(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Addresses are compared, not names: the registry must hand back the very object that
        // ClassInfo returns. The test stops here on a mismatch.
        ASSERT_EQ(tk::FindClass(c.name), c.info);
        // The new component belongs to the owner declared before the loop, so the three accumulate
        // there in the order of the cases.
        tk::TComponent* made = c.info->Create(&owner);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->ClassName(), c.name);
        EXPECT_EQ(&made->ClassType(), c.info);
        EXPECT_EQ(made->Owner(), &owner);
    }
    EXPECT_EQ(owner.ComponentCount(), 3u);
    // The class name and ClassType come from the class description. The casts check that the C++
    // object behind each is of the matching type as well.
    EXPECT_NE(dynamic_cast<tk::TEdit*>(owner.Components(0)), nullptr);
    EXPECT_NE(dynamic_cast<tk::TLabel*>(owner.Components(1)), nullptr);
    EXPECT_NE(dynamic_cast<tk::TButton*>(owner.Components(2)), nullptr);
}

// The whole name has to match: a missing T, an extra letter and a leading space each make the
// lookup fail.
TEST(ClassRegistry, UnknownNamesFindNothing)
{
    for (const char* name : {"TMemo", "", "Edit", "TEditX", " TEdit"}) {
        // The quotes keep the empty name and the leading space visible in a failure message.
        EXPECT_EQ(tk::FindClass(name), nullptr) << "'" << name << "'";
    }
}

TEST(ClassRegistry, ARegisteredClassIsFoundByName)
{
    // Static because the registry gives back this object's own address, so it has to stay alive
    // after the test function returns.
    static const tk::TClass info("TRegistryProbe", &tk::TComponent::ClassInfo(),
                                 &tk::CreateComponent<tk::TComponent>);
    tk::RegisterClass(info);
    EXPECT_EQ(tk::FindClass("TRegistryProbe"), &info);
    EXPECT_EQ(tk::FindClass("TEdit"), &tk::TEdit::ClassInfo()) << "registering one class lost another";
    tk::TComponent owner(nullptr);
    tk::TComponent* made = info.Create(&owner);
    ASSERT_NE(made, nullptr);
    // The C++ object is a plain TComponent, so its name can only come from the description whose
    // Create made it.
    EXPECT_EQ(made->ClassName(), "TRegistryProbe") << "a factory's product carries the class it was made as";
    EXPECT_EQ(made->Owner(), &owner);
}

// The relation runs upward only and includes the class itself. Parent, by contrast, gives just the
// immediate parent.
TEST(ClassInfo, InheritanceFollowsTheParents)
{
    EXPECT_TRUE(tk::TEdit::ClassInfo().InheritsFrom(tk::TWinControl::ClassInfo()));
    EXPECT_TRUE(tk::TEdit::ClassInfo().InheritsFrom(tk::TComponent::ClassInfo()));
    EXPECT_TRUE(tk::TEdit::ClassInfo().InheritsFrom(tk::TEdit::ClassInfo()));
    EXPECT_FALSE(tk::TLabel::ClassInfo().InheritsFrom(tk::TWinControl::ClassInfo()));
    EXPECT_TRUE(TForm1::ClassInfo().InheritsFrom(tk::TForm::ClassInfo()));
    EXPECT_FALSE(tk::TForm::ClassInfo().InheritsFrom(TForm1::ClassInfo()));
    EXPECT_EQ(TForm1::ClassInfo().Parent(), &tk::TForm::ClassInfo());
}

TEST(ClassInfo, PropertiesAreFoundInTheClassOrItsParents)
{
    struct Case {
        const tk::TClass* info;
        const char* property;
        bool published;
    };
    const Case cases[] = {
        {&tk::TLabel::ClassInfo(), "Caption", true},     // its own
        {&tk::TLabel::ClassInfo(), "Left", true},        // TControl's
        {&tk::TLabel::ClassInfo(), "Font", true},
        {&tk::TLabel::ClassInfo(), "TabOrder", false},   // only windowed controls have one
        {&tk::TButton::ClassInfo(), "TabOrder", true},   // TWinControl's
        {&tk::TButton::ClassInfo(), "OnClick", true},
        {&tk::TEdit::ClassInfo(), "Text", true},
        {&tk::TEdit::ClassInfo(), "Caption", false},
        {&TForm1::ClassInfo(), "ClientWidth", true},     // TForm's, through TForm1
        {&TForm1::ClassInfo(), "Height", true},
        {&tk::TFont::ClassInfo(), "Pitch", true},
        {&tk::TFont::ClassInfo(), "Left", false},
        {&tk::TLabel::ClassInfo(), "left", false},        // names are exact
    };
    for (const Case& c : cases) {
        const tk::PublishedProperty* found = c.info->FindProperty(c.property);
        // Comparing presence with the expected flag lets one loop cover both the published names
        // and the absent ones.
        EXPECT_EQ(found != nullptr, c.published) << c.info->Name() << "." << c.property;
        if (found) {
            EXPECT_EQ(found->name, c.property);
        }
    }
    const tk::PublishedProperty* font = tk::TLabel::ClassInfo().FindProperty("Font");
    ASSERT_NE(font, nullptr);
    // Font is a property that is itself an object: its entry carries the class describing that
    // object and a way to reach it, while set stays empty.
    EXPECT_EQ(font->objectClass, &tk::TFont::ClassInfo());
    EXPECT_TRUE(font->object);
    EXPECT_FALSE(font->set);
}

// A form class derived from the program's form: what TForm1 publishes is found through it, and
// its own entries come first.
class TDerivedForm : public TForm1 {
public:
    using TForm1::TForm1;
    // Has the same name as a method TForm1 publishes, so a lookup through this class has two
    // candidates. The counter shows which one ran.
    void Button1Click(tk::TObject*) { ++ownClicks; }
    void Extra(tk::TObject*) {}
    tk::TLabel* Label2 = nullptr;
    int ownClicks = 0;

    static const tk::TClass& ClassInfo()
    {
        // Built on the first call and kept, so later calls return the same address. Just this
        // class's own entries are listed; those of TForm1 are reached through the parent named in
        // the template arguments.
        static const tk::TClass info = tk::ClassBuilder<TDerivedForm, TForm1>("TDerivedForm")
                                           .Field<&TDerivedForm::Label2>("Label2")
                                           .Method<&TDerivedForm::Button1Click>("Button1Click")
                                           .Method<&TDerivedForm::Extra>("Extra");
        return info;
    }
};

TEST(ClassInfo, FieldsAndMethodsAreFoundThroughTheParents)
{
    const tk::TClass& form1 = TForm1::ClassInfo();
    for (const char* field : {"Button1", "Edit1", "Label1"}) EXPECT_NE(form1.FindField(field), nullptr) << field;
    // Lookups go from a class to its parents, never down to a derived class, so TForm1 knows
    // nothing of Label2.
    EXPECT_EQ(form1.FindField("Label2"), nullptr);
    EXPECT_NE(form1.FindMethod("Button1Click"), nullptr);
    EXPECT_EQ(form1.FindMethod("Button2Click"), nullptr);
    EXPECT_EQ(tk::TForm::ClassInfo().FindMethod("Button1Click"), nullptr);

    const tk::TClass& derived = TDerivedForm::ClassInfo();
    EXPECT_NE(derived.FindField("Edit1"), nullptr) << "a parent's field";
    EXPECT_NE(derived.FindField("Label2"), nullptr);
    EXPECT_NE(derived.FindMethod("Extra"), nullptr);
    const tk::PublishedMethod* click = derived.FindMethod("Button1Click");
    ASSERT_NE(click, nullptr);
    // Button1Click is the first method given to the builder, hence index 0. The same address
    // proves that the entry found is not TForm1's.
    EXPECT_EQ(click, &derived.methods[0]) << "the derived class's own method comes first";

    // Declared before the form so that it is destroyed after it; the form needs a backend for its
    // whole life.
    fake::Backend backend;
    TDerivedForm form(nullptr);
    // The thunk takes the object to call the method on and then the sender, which may be null here
    // because the handler ignores it.
    click->thunk(&form, nullptr);
    EXPECT_EQ(form.ownClicks, 1);
}

// A mismatched component is refused by the return value, not by an exception, and the member keeps
// its old value. Otherwise Edit1 would point at a label.
TEST(ClassInfo, AFieldTakesOnlyComponentsOfItsType)
{
    fake::Backend backend;
    TForm1 form(nullptr);
    auto* label = new tk::TLabel(&form);
    auto* edit = new tk::TEdit(&form);
    const tk::PublishedField* field = TForm1::ClassInfo().FindField("Edit1");
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->assign(form, label));
    EXPECT_EQ(form.Edit1, nullptr);
    EXPECT_TRUE(field->assign(form, edit));
    EXPECT_EQ(form.Edit1, edit);
}

// --- Controls in a container ------------------------------------------------------------------

// The tab order is the z-order of the native windows; it must follow TabOrder whatever it was
// before, also once the windows have been re-stacked.
TEST(TabOrder, NativeOrderFollowsTabOrderAfterEveryChange)
{
    fake::Backend backend;
    tk::TForm form(nullptr);
    auto* first = new tk::TEdit(&form);
    auto* second = new tk::TButton(&form);
    // The constructor argument sets only the owner. The parent, which decides whose window holds
    // the control's window, is set separately.
    first->SetParent(&form);
    second->SetParent(&form);
    first->SetTabOrder(0);
    second->SetTabOrder(1);
    // The native windows exist from here on, so the tab order changes below have to re-stack live
    // windows.
    form.CreateHandle();
    fake::Window* const window = fake::WindowOf(&form);
    using Order = std::vector<fake::Window*>;
    EXPECT_EQ(window->children, (Order{fake::WindowOf(first), fake::WindowOf(second)}));

    // A swap takes two calls, and after the first one both controls have been given 1. The order
    // is checked once the second call has settled it.
    first->SetTabOrder(1);
    second->SetTabOrder(0);
    EXPECT_EQ(window->children, (Order{fake::WindowOf(second), fake::WindowOf(first)}));

    first->SetTabOrder(0);
    second->SetTabOrder(1);
    EXPECT_EQ(window->children, (Order{fake::WindowOf(first), fake::WindowOf(second)}))
        << "back in stored order, the windows stayed in the old tab order";
}

// The form knows a control twice, as an owned component and as a child control, and both entries
// have to go along with the native window.
TEST(Controls, AControlReleasedEarlyLeavesItsParentAndTakesItsWindow)
{
    fake::Backend backend;
    tk::TForm form(nullptr);
    auto* edit = new tk::TEdit(&form);
    auto* button = new tk::TButton(&form);
    edit->SetParent(&form);
    button->SetParent(&form);
    form.CreateHandle();
    // One window for the form and one for each of its two controls.
    ASSERT_EQ(backend.windows.size(), 3u);
    delete edit;
    EXPECT_EQ(form.ControlCount(), 1u);
    EXPECT_EQ(form.Controls(0), button);
    EXPECT_EQ(form.ComponentCount(), 1u);
    EXPECT_EQ(backend.windows.size(), 2u);
    // The form's window must drop the child from its own list too, or it would keep a pointer to a
    // destroyed window.
    EXPECT_EQ(fake::WindowOf(&form)->children, std::vector<fake::Window*>{fake::WindowOf(button)});
}

}  // namespace
