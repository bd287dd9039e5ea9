#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace veldrin::om {
class Effect;
class Entity;
}  // namespace veldrin::om

namespace veldrin::client {

// What effects need of the client: client-only effects an effect in its
// authoring store and the current game time; attached items an entity made
// from a uri in the authoring store (throwing res::Exception for a bad
// uri), its destruction by object id, and a look-up in the "game" store.
// An empty callback is treated as a failure to make or find.
struct ClientEffectServices {
  std::function<std::shared_ptr<om::Effect>()> allocateEffect;
  std::function<int()> now;
  std::function<std::shared_ptr<om::Entity>(const std::string& uri)> createAuthoringEntity;
  std::function<void(int32_t objectId)> destroyAuthoringEntity;
  std::function<std::shared_ptr<om::Entity>(int32_t objectId)> fetchGameEntity;
};

}  // namespace veldrin::client
