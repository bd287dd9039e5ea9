#pragma once

#include <cstdint>

namespace veldrin::phys {

// What a collision tracker stands for; the value is its bit in a tile's
// dirty mask. 4 is assigned to no tracker.
enum TrackerType : int32_t {
  COLLISION = 0,
  TERRAIN = 1,
  LADDER = 2,
  PLATFORM = 3,
  MOB = 5,
  MOVEMENT_GUARD = 6,
  MOVEMENT_MODIFIER = 7,
  NON_COLLISION = 8,
};

}  // namespace veldrin::phys
