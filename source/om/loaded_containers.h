#pragma once

#include <string>

#include "dm/store.h"

namespace veldrin::om {

// The first of a save's loaded entity containers (by id) that holds what
// no script makes, as a load's error ("could not load object <id>: ...");
// empty when none does: an entry under another id than its entity's, the
// container's own entity, or an entity that this or another container
// holds already.
std::string FindDamagedContainer(const dm::Store::ObjectMap& loaded);

}  // namespace veldrin::om
