// Builds live components from a stored component tree, and what the property setters of the
// component classes may ask of it while it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/classes.h"
#include "toolkit/tpf0.h"

namespace tk {

// What a property setter may ask of the loader: typed access to the stored value, the method of
// the root that an event names, and a way to fail with a message that says where.
class LoadContext {
public:
    LoadContext(TComponent& root, std::string_view component, std::string_view property)
        : root_(root), component_(component), property_(property) {}

    [[noreturn]] void Fail(std::string_view why) const;

    std::int32_t Int(const tpf0::Value& value) const;
    bool Bool(const tpf0::Value& value) const;
    std::string Text(const tpf0::Value& value) const;
    std::string Ident(const tpf0::Value& value) const;
    std::vector<std::string> Set(const tpf0::Value& value) const;
    // The root's published method named by an ident value; fails when there is none.
    TNotifyEvent Method(const tpf0::Value& value) const;

private:
    TComponent& root_;
    std::string_view component_;
    std::string_view property_;
};

// Reads `node` into `root`: the root's own name and properties, then each child in stored order,
// created by class name, owned by `root`, parented to the component it is nested in, stored in the
// root's published field of the same name, and given its stored properties. Event properties are
// bound to the root's published methods by name. Loaded() is called on every component at the
// end. Throws EReadError (EClassNotFound for an unknown class) naming the component and property
// at fault; the components created so far stay owned by `root`, so releasing it releases them.
void LoadComponent(TComponent& root, const tpf0::ComponentNode& node);

// Reads the stored stream and loads it into `root`.
void LoadComponent(TComponent& root, std::span<const std::byte> stream);

}  // namespace tk
