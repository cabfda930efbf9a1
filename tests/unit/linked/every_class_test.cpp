// A program that, like the real one, names the control classes only in its stored form: nothing in
// its code refers to TEdit, TLabel or TButton. The library is a static archive, which links a file
// only when something refers to it, so this shows that the classes' registrations come along with
// the forms all the same. (The main test program refers to every class and cannot show that.)
#include <gtest/gtest.h>

#include <string>

#include "toolkit/forms.h"
#include "toolkit/loader.h"
#include "toolkit/tpf0.h"

namespace {

// Every class a stored form may name.
constexpr const char* kStandardClasses[] = {"TEdit", "TLabel", "TButton"};

tk::tpf0::ComponentNode FormNamingEveryClass()
{
    tk::tpf0::ComponentNode root;
    root.className = "TForm";
    root.name = "Form";
    int number = 0;
    for (const char* className : kStandardClasses) {
        tk::tpf0::ComponentNode child;
        child.className = className;
        child.name = "Child" + std::to_string(++number);
        root.children.push_back(child);
    }
    return root;
}

TEST(LinkedClasses, EveryStandardClassIsRegistered)
{
    for (const char* className : kStandardClasses) {
        const tk::TClass* info = tk::FindClass(className);
        ASSERT_NE(info, nullptr) << className;
        EXPECT_EQ(info->Name(), className);
    }
}

TEST(LinkedClasses, AFormNamingEveryClassLoads)
{
    tk::TForm form(nullptr);
    tk::LoadComponent(form, tk::tpf0::Write(FormNamingEveryClass()));
    ASSERT_EQ(form.ComponentCount(), std::size(kStandardClasses));
    for (std::size_t i = 0; i < form.ComponentCount(); ++i) {
        EXPECT_EQ(form.Components(i)->ClassName(), kStandardClasses[i]);
        EXPECT_EQ(form.Components(i)->Name(), "Child" + std::to_string(i + 1));
    }
}

}  // namespace
