/*
 * Turns a parsed component tree into live objects by looking up classes, properties, fields and
 * methods by name in the run-time class tables. A Loader walks the tree depth first: it creates a
 * child, links it to its owner, parent and root field, sets its properties, and only then goes
 * down to its children. Each value reaches its setter with a LoadContext, which checks the stored
 * type and turns a mismatch into an EReadError. Loaded() waits until the whole tree stands.
 */
#include "toolkit/loader.h"

#include <string>
#include <vector>

#include "toolkit/sysutils.h"

namespace tk {

// --- LoadContext ----------------------------------------------------------------------------

void LoadContext::Fail(std::string_view why) const
{
    throw EReadError(FormatS("Error reading %s.%s: %s", {component_, property_, why}));
}

std::int32_t LoadContext::Int(const tpf0::Value& value) const
{
    // An Int64 value is refused even if its number would fit, so the cast below never narrows one
    // silently.
    if (!value.IsInteger() || value.type == tpf0::ValueType::Int64)
        Fail("an integer value is expected");
    return static_cast<std::int32_t>(value.integer);
}

bool LoadContext::Bool(const tpf0::Value& value) const
{
    if (!value.IsBoolean()) Fail("a boolean value is expected");
    return value.AsBoolean();
}

std::string LoadContext::Text(const tpf0::Value& value) const
{
    if (!value.IsText()) Fail("a text value is expected");
    return value.text;
}

std::string LoadContext::Ident(const tpf0::Value& value) const
{
    if (value.type != tpf0::ValueType::Ident) Fail("an identifier is expected");
    return value.text;
}

std::vector<std::string> LoadContext::Set(const tpf0::Value& value) const
{
    if (value.type != tpf0::ValueType::Set) Fail("a set value is expected");
    return value.names;
}

TNotifyEvent LoadContext::Method(const tpf0::Value& value) const
{
    // Nil is a valid stored value and gives an empty event. Any other value must be an identifier,
    // and the handler is bound to the root, not to the component whose event is being set.
    if (value.type == tpf0::ValueType::Nil) return {};
    const std::string name = Ident(value);
    const PublishedMethod* method = root_.ClassType().FindMethod(name);
    if (!method) Fail(FormatS("%s has no published method %s", {root_.ClassName(), name}));
    return TNotifyEvent(&root_, method->thunk);
}

// --- The loader -----------------------------------------------------------------------------

namespace {

class Loader {
public:
    explicit Loader(TComponent& root) : root_(root) {}

    void Run(const tpf0::ComponentNode& node)
    {
        // The names must be equal: a stream stored for an ancestor class is refused too. This
        // comes before anything on the root changes.
        if (node.className != root_.ClassName())
            throw EReadError(FormatS("Stream holds a %s where a %s is expected",
                                     {node.className, root_.ClassName()}));
        CheckFlags(node);
        root_.SetName(node.name);
        SetProperties(root_, node);
        ReadChildren(root_, node);
        // Creation order puts a parent ahead of its children, and the root comes last. An error
        // earlier on means that no Loaded() runs at all.
        for (TComponent* component : created_) component->Loaded();
        root_.Loaded();
    }

private:
    static void CheckFlags(const tpf0::ComponentNode& node)
    {
        if (node.flags & (tpf0::kFlagInherited | tpf0::kFlagInline))
            throw EReadError(FormatS("Error reading %s: inherited and inline components are not supported",
                                     {node.name}));
    }

    void ReadChildren(TComponent& parent, const tpf0::ComponentNode& node)
    {
        for (const tpf0::ComponentNode& child : node.children) {
            CheckFlags(child);
            const TClass* info = FindClass(child.className);
            if (!info)
                throw EClassNotFound(FormatS("Class %s not found (reading %s)", {child.className, child.name}));
            if (child.name.empty())
                throw EReadError(FormatS("Error reading a %s: a component needs a name", {child.className}));
            // The root owns components at every depth, so a name must be unique in the whole tree,
            // not just among siblings.
            if (root_.FindComponent(child.name))
                throw EReadError(FormatS("Error reading %s: a component named %s already exists",
                                         {child.name, child.name}));
            TComponent* component = info->Create(&root_);
            if (!component)
                throw EReadError(FormatS("Error reading %s: class %s cannot be created from a stream",
                                         {child.name, child.className}));
            component->SetName(child.name);
            created_.push_back(component);
            component->SetParentComponent(&parent);
            // A root without a field of this name is fine; a field that cannot take this component
            // is an error.
            if (const PublishedField* field = root_.ClassType().FindField(child.name)) {
                if (!field->assign(root_, component))
                    throw EReadError(FormatS("Error reading %s: field %s.%s does not hold a %s",
                                             {child.name, root_.ClassName(), child.name, child.className}));
            }
            // Children do not exist yet while these setters run, nor do later siblings.
            SetProperties(*component, child);
            ReadChildren(*component, child);
        }
    }

    void SetProperties(TComponent& component, const tpf0::ComponentNode& node)
    {
        for (const tpf0::Property& property : node.properties)
            SetProperty(component, node.name, property);
    }

    void SetProperty(TComponent& component, const std::string& componentName, const tpf0::Property& property)
    {
        const LoadContext context(root_, componentName, property.name);
        TObject* target = &component;
        const TClass* info = &component.ClassType();
        std::string_view path = property.name;
        // Walks a dotted path one part at a time. For "Font.Size" the first pass finds "Font",
        // steps into its object and leaves "Size"; the second finds no dot and calls the setter.
        // Errors still quote the full path, since the context keeps it.
        for (;;) {
            const auto dot = path.find('.');
            const std::string_view head = path.substr(0, dot);
            const PublishedProperty* published = info->FindProperty(head);
            if (!published) context.Fail(FormatS("Unknown property %s", {head}));
            if (dot == std::string_view::npos) {
                if (!published->set) context.Fail(FormatS("%s cannot be assigned a value", {head}));
                published->set(*target, property.value, context);
                return;
            }
            if (!published->object) context.Fail(FormatS("%s has no sub-properties", {head}));
            target = published->object(*target);
            // The next part is looked up in the class published for the sub-object, not in the
            // object's own run-time class.
            info = published->objectClass;
            path = path.substr(dot + 1);
        }
    }

    TComponent& root_;
    // Not owning: the root owns these components.
    std::vector<TComponent*> created_;
};

}  // namespace

void LoadComponent(TComponent& root, const tpf0::ComponentNode& node)
{
    Loader(root).Run(node);
}

void LoadComponent(TComponent& root, std::span<const std::byte> stream)
{
    // The stream is parsed in full before the root is touched, and the parsed tree outlives the
    // call, as the string views in LoadContext need.
    LoadComponent(root, tpf0::Read(stream));
}

}  // namespace tk
