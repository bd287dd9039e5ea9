#pragma once

#include <memory>

#include "csg/region.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

// Where one entity is reached from, which the simulation's movement code
// knows; the grid keeps only the standable part of it.
class AdjacentRegionSource {
 public:
  virtual ~AdjacentRegionSource() = default;
  // World coordinates; its messages at `logLevel`.
  virtual csg::Region3 GetRegionAdjacentToEntity(
      int logLevel, const std::shared_ptr<om::Entity>& mover,
      const std::shared_ptr<om::Entity>& target) const = 0;
};

}  // namespace veldrin::phys
