// Builds live components from a stored component tree.
#pragma once

#include <cstddef>
#include <span>

#include "toolkit/classes.h"
#include "toolkit/tpf0.h"

namespace tk {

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
