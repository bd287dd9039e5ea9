#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/renderer/icon_generator.h"

namespace veldrin::game_engine {
class Renderer;
class RenderNode;
}  // namespace veldrin::game_engine
namespace veldrin::om {
class Entity;
}

namespace veldrin::client {

class RenderServices;

// The client's icon requests: the generator is made on the first one and
// renders entities that are made for it alone, off screen. Client thread.
class IconRequests {
 public:
  using Callback = std::function<void(const std::string& path)>;
  // An entity of the uri in the client's authoring store; null when none
  // can be made.
  using EntityFactory = std::function<std::shared_ptr<om::Entity>(const std::string& uri)>;

  // `renderer` may be null; it and `renderEntities` outlive the requests.
  IconRequests(game_engine::Renderer* renderer, RenderServices& renderEntities,
               EntityFactory entities);
  ~IconRequests();

  // The path of the icon relative to the data directory, or "" when there
  // is no renderer or the icon could not be made.
  void GenerateIcon(const std::string& uri, Callback callback);

 private:
  std::unique_ptr<IconSubject> MakeSubject(const std::string& uri,
                                           const std::shared_ptr<game_engine::RenderNode>& root);

  game_engine::Renderer* _renderer;
  RenderServices& _renderEntities;
  EntityFactory _entities;
  std::unique_ptr<IconGenerator> _iconGenerator;
};

}  // namespace veldrin::client
