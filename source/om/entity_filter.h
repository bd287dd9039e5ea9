#pragma once

#include <memory>

namespace veldrin::om {

class Entity;

// A filter's verdict on an entity, as a movement guard asks it. Path
// finding's filter result cache implements it; the object model only asks.
class EntityFilter {
 public:
  virtual ~EntityFilter() = default;
  // True: the entity passes. A null entity is allowed.
  virtual bool ConsiderEntity(const std::shared_ptr<Entity>& entity) = 0;
};

}  // namespace veldrin::om
