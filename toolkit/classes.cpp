/*
 * Resolves class and member names at run time and ties each component's lifetime to its owner.
 * Member lookups climb the parent links, so a derived class's entry hides an inherited one of the
 * same name. The registry stores plain pointers, so a registered TClass must outlive its lookups.
 */
#include "toolkit/classes.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace tk {

// --- TClass ---------------------------------------------------------------------------------

bool TClass::InheritsFrom(const TClass& other) const
{
    for (const TClass* c = this; c; c = c->parent_)
        if (c == &other) return true;
    return false;
}

TComponent* TClass::Create(TComponent* owner) const
{
    if (!factory_) return nullptr;
    TComponent* component = factory_(owner);
    // TComponent's constructor records its own class information, so without this ClassType()
    // could name a base class.
    component->SetClassType(*this);
    return component;
}

namespace {

template <class Member>
const Member* FindIn(const TClass* c, std::string_view name, std::vector<Member> TClass::*list)
{
    for (; c; c = c->Parent()) {
        const auto& members = c->*list;
        const auto found = std::find_if(members.begin(), members.end(),
                                        [&](const Member& m) { return m.name == name; });
        // The result points into the class's vector, so adding entries there later can leave it
        // dangling.
        if (found != members.end()) return &*found;
    }
    return nullptr;
}

}  // namespace

const PublishedProperty* TClass::FindProperty(std::string_view name) const
{
    return FindIn(this, name, &TClass::properties);
}

const PublishedField* TClass::FindField(std::string_view name) const
{
    return FindIn(this, name, &TClass::fields);
}

const PublishedMethod* TClass::FindMethod(std::string_view name) const
{
    return FindIn(this, name, &TClass::methods);
}

// --- The class registry ---------------------------------------------------------------------

namespace {

std::map<std::string, const TClass*, std::less<>>& Registry()
{
    static std::map<std::string, const TClass*, std::less<>> registry;
    return registry;
}

}  // namespace

void RegisterClass(const TClass& info)
{
    // A later class with the same name replaces the earlier one.
    Registry()[info.Name()] = &info;
}

const TClass* FindClass(std::string_view name)
{
    const auto& registry = Registry();
    const auto found = registry.find(name);
    return found == registry.end() ? nullptr : found->second;
}

// --- TComponent -----------------------------------------------------------------------------

const TClass& TPersistent::ClassInfo()
{
    static const TClass info("TPersistent", nullptr);
    return info;
}

const TClass& TComponent::ClassInfo()
{
    static const TClass info("TComponent", &TPersistent::ClassInfo());
    return info;
}

TComponent::TComponent(TComponent* owner) : owner_(owner), class_(&ClassInfo())
{
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    // Runs before the members are destroyed, because each child's destructor still reaches into
    // this list. Derived parts of this object are already gone by then.
    DestroyComponents();
    if (owner_) std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents()
{
    // Each owned component unlinks itself from components_ in its own destructor.
    while (!components_.empty()) delete components_.back();
}

void TComponent::SetName(std::string name)
{
    // Without this, setting the current name again would find this very component below and throw.
    if (name == name_) return;
    // Empty names skip the check, so one owner may hold several unnamed components.
    if (owner_ && !name.empty() && owner_->FindComponent(name))
        throw EComponentError(FormatS("A component named %s already exists", {name}));
    name_ = std::move(name);
}

TComponent* TComponent::FindComponent(std::string_view name) const
{
    // Unnamed components store an empty name, so an empty search would otherwise return the first
    // of them.
    if (name.empty()) return nullptr;
    for (TComponent* c : components_)
        if (c->name_ == name) return c;
    return nullptr;
}

}  // namespace tk
