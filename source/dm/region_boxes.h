#pragma once

#include <memory>

#include "csg/region.h"
#include "dm/boxed.h"

namespace veldrin::dm {

// The region boxes that exist on their own, allocated by type id and shared
// by other boxes, maps and sets.
using Region2iBox = Boxed<csg::Region2i, 1023>;
using Region3iBox = Boxed<csg::Region3i, 1024>;
using Region2Box = Boxed<csg::Region2, 1025>;
using Region3Box = Boxed<csg::Region3, 1026>;

using SharedRegion2iBox = std::shared_ptr<Region2iBox>;
using SharedRegion3iBox = std::shared_ptr<Region3iBox>;
using SharedRegion2Box = std::shared_ptr<Region2Box>;
using SharedRegion3Box = std::shared_ptr<Region3Box>;

}  // namespace veldrin::dm
