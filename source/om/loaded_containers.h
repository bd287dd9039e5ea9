#pragma once

#include <string>

#include "dm/store.h"

namespace veldrin::om {

// The first of a save's loaded entity containers (by id) that holds what
// no world is built from, as a load's error ("could not load object <id>:
// ..."); empty when none does: an entry under another id than its
// entity's, the container's own entity, an entity that this or another
// container holds already, or containers that hold each other in a ring.
std::string FindDamagedContainer(const dm::Store::ObjectMap& loaded);

// The same for the mobs whose parents lead back to their own entity, named
// from the mob of the lowest id. Scripts can link parents so, and the
// running game bounds its walks up; a load refuses it all the same, as it
// refuses a ring of containers.
std::string FindParentRing(const dm::Store::ObjectMap& loaded);

}  // namespace veldrin::om
