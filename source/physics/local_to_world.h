#pragma once

// Placing entity-local geometry in the world. The object model places its
// own shapes with it too, so it lives there; physics code names it here.
#include "om/local_to_world.h"

namespace veldrin::phys {

using om::GetAlignmentOffset;
using om::GetPlacementOffset;
using om::IsHalfUnit;
using om::LocalToWorld;
using om::RadiansToDegrees;
using om::WorldToLocal;

}  // namespace veldrin::phys
