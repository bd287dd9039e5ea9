#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "csg/point.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::client {

class RenderHost;

// The highlighted entities: held until unhighlighted, drawn through their
// render entity's selection colour when they have one.
class Highlights {
 public:
  explicit Highlights(RenderHost& renderHost);

  void HighlightEntity(const std::shared_ptr<om::Entity>& entity, const csg::Point3& colour);
  void UnhighlightEntity(uint32_t objectId);
  bool IsHighlighted(uint32_t objectId) const { return _entities.count(objectId) != 0; }
  // At shutdown.
  void Clear() { _entities.clear(); }

 private:
  void Select(const std::shared_ptr<om::Entity>& entity, bool on, const csg::Point3& colour);

  RenderHost& _renderHost;
  std::unordered_map<uint32_t, std::shared_ptr<om::Entity>> _entities;
};

}  // namespace veldrin::client
