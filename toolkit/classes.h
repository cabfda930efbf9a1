// The component model: objects, components that own components, and class information that
// lets the form loader find classes, properties, fields and methods by name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/sysutils.h"  // the exceptions the component model raises

namespace tk {

namespace tpf0 {
struct Value;
}

class LoadContext;  // loader.h: what a property setter may ask of the form loader
class TClass;
class TComponent;

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    // May raise: a thread's release refuses, destroying nothing, where it could only deadlock
    // (thread.h). TPersistent and everything made from it raise nothing.
    virtual ~TObject() noexcept(false) = default;

    // Runs once an object made through a library factory has been fully constructed (the most
    // derived constructor included). C++ has no such hook of its own.
    virtual void AfterConstruction() {}
};

class TPersistent : public TObject {
public:
    ~TPersistent() noexcept override = default;
    static const TClass& ClassInfo();
};

// An event handler bound to an object: the published method `Method` of `T`, called with the
// sender. Empty when not assigned.
class TNotifyEvent {
public:
    using Thunk = void (*)(TObject* self, TObject* sender);

    TNotifyEvent() = default;
    TNotifyEvent(TObject* self, Thunk thunk) : self_(self), thunk_(thunk) {}

    explicit operator bool() const { return thunk_ != nullptr; }
    void operator()(TObject* sender) const { thunk_(self_, sender); }
    TObject* Target() const { return self_; }

private:
    TObject* self_ = nullptr;
    Thunk thunk_ = nullptr;
};

struct PublishedProperty {
    std::string name;
    // Assigns a stored value; empty for object-typed properties.
    std::function<void(TObject& self, const tpf0::Value& value, const LoadContext& context)> set;
    // For object-typed properties ("Font"): the sub-object whose own properties follow the dot.
    std::function<TPersistent*(TObject& self)> object;
    const TClass* objectClass = nullptr;
};

struct PublishedField {
    std::string name;
    // Stores `component` in the field; false when its class does not fit the field's type.
    bool (*assign)(TObject& self, TComponent* component);
};

struct PublishedMethod {
    std::string name;
    TNotifyEvent::Thunk thunk;
};

// Run-time class information: the class name, its parent, how to create one (for classes that
// can appear in a stored form) and what it publishes.
class TClass {
public:
    using Factory = TComponent* (*)(TComponent* owner);

    TClass(std::string name, const TClass* parent, Factory factory = nullptr)
        : name_(std::move(name)), parent_(parent), factory_(factory) {}

    const std::string& Name() const { return name_; }
    const TClass* Parent() const { return parent_; }
    bool InheritsFrom(const TClass& other) const;
    // Creates an instance owned by `owner`; null for classes that cannot be created by name.
    TComponent* Create(TComponent* owner) const;

    // Look-ups search this class first, then its parents.
    const PublishedProperty* FindProperty(std::string_view name) const;
    const PublishedField* FindField(std::string_view name) const;
    const PublishedMethod* FindMethod(std::string_view name) const;

    std::vector<PublishedProperty> properties;
    std::vector<PublishedField> fields;
    std::vector<PublishedMethod> methods;

private:
    std::string name_;
    const TClass* parent_;
    Factory factory_;
};

// Builds the class information of `T`, derived from `Base`: one expression per class.
//   static const TClass info = ClassBuilder<TForm1, TForm>("TForm1")
//       .Field<&TForm1::Edit1>("Edit1").Method<&TForm1::Button1Click>("Button1Click");
template <class T, class Base>
class ClassBuilder {
public:
    explicit ClassBuilder(std::string name, TClass::Factory factory = nullptr)
        : info_(std::move(name), &Base::ClassInfo(), factory) {}

    template <auto Member>
    ClassBuilder&& Field(std::string name) &&
    {
        info_.fields.push_back({std::move(name), [](TObject& self, TComponent* component) {
                                    using FieldType = std::remove_pointer_t<
                                        std::remove_reference_t<decltype(static_cast<T&>(self).*Member)>>;
                                    auto* typed = dynamic_cast<FieldType*>(component);
                                    if (!typed) return false;
                                    static_cast<T&>(self).*Member = typed;
                                    return true;
                                }});
        return std::move(*this);
    }

    template <void (T::*Member)(TObject*)>
    ClassBuilder&& Method(std::string name) &&
    {
        info_.methods.push_back({std::move(name), [](TObject* self, TObject* sender) {
                                     (static_cast<T*>(self)->*Member)(sender);
                                 }});
        return std::move(*this);
    }

    ClassBuilder&& Property(std::string name,
                            void (*set)(T& self, const tpf0::Value& value, const LoadContext& context)) &&
    {
        info_.properties.push_back(
            {std::move(name),
             [set](TObject& self, const tpf0::Value& value, const LoadContext& context) {
                 set(static_cast<T&>(self), value, context);
             },
             {}, nullptr});
        return std::move(*this);
    }

    template <class Sub>
    ClassBuilder&& ObjectProperty(std::string name, Sub* (*get)(T& self)) &&
    {
        info_.properties.push_back({std::move(name), {},
                                    [get](TObject& self) -> TPersistent* { return get(static_cast<T&>(self)); },
                                    &Sub::ClassInfo()});
        return std::move(*this);
    }

    operator TClass() && { return std::move(info_); }

private:
    TClass info_;
};

// The factory that class information of a creatable component class uses.
template <class T>
TComponent* CreateComponent(TComponent* owner)
{
    return new T(owner);
}

// The registry of classes that stored forms may name.
void RegisterClass(const TClass& info);
const TClass* FindClass(std::string_view name);  // null when unknown

// Registers a class while the program starts, from a line beside the class's own definition:
//   static const ClassRegistration registered(TEdit::ClassInfo);
// The registry and the class information are function-local statics, so the order in which the
// library's files are initialised does not matter. Classes are found from main() on.
class ClassRegistration {
public:
    explicit ClassRegistration(const TClass& (*classInfo)()) { RegisterClass(classInfo()); }
};

// A component: named, owned by another component that releases it, and owning others in turn.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;  // releases owned components, the last created first

    static const TClass& ClassInfo();
    // The class this instance was made as (set by the constructors and the factories).
    const TClass& ClassType() const { return *class_; }
    const std::string& ClassName() const { return class_->Name(); }

    const std::string& Name() const { return name_; }
    // Names are unique among the components of one owner; EComponentError otherwise.
    void SetName(std::string name);

    TComponent* Owner() const { return owner_; }
    std::size_t ComponentCount() const { return components_.size(); }
    TComponent* Components(std::size_t index) const { return components_.at(index); }
    TComponent* FindComponent(std::string_view name) const;

    // Releases the owned components now, the last created first (the destructor does it too).
    void DestroyComponents();

    // Called once the component and all its children have been read from a stored form.
    virtual void Loaded() {}
    // Called while a stored form is read, with the component this one is nested in.
    virtual void SetParentComponent(TComponent* /*parent*/) {}

    void SetClassType(const TClass& info) { class_ = &info; }

private:
    TComponent* owner_;
    const TClass* class_;
    std::string name_;
    std::vector<TComponent*> components_;
};

}  // namespace tk
