#pragma once

#include <memory>

namespace veldrin::game_engine {
class Renderer;
}

namespace veldrin::client {

class GameStores;
class Highlights;
class IconRequests;
class ImageFiles;
class RenderHost;
class SceneQuery;

// What the client's scripts reach of one game's render side: highlights
// and entity icons of their own, and the client's scene query and image
// files. Made once the game's stores exist, released first in the
// teardown. Client thread only.
class ScriptParts {
 public:
  // Of the client's: `stores` with both stores made, the render host, and
  // the scene query and image files, which must not be null. `renderer`
  // is null for a headless client: queries find nothing, screenshots fail
  // and icons are answered "".
  ScriptParts(GameStores& stores, RenderHost& renderHost, SceneQuery* scene, ImageFiles* images,
              game_engine::Renderer* renderer);
  ~ScriptParts();
  ScriptParts(const ScriptParts&) = delete;
  ScriptParts& operator=(const ScriptParts&) = delete;

  Highlights& GetHighlights() { return *highlights_; }
  // The client's own, which its debug keys use too.
  SceneQuery& GetSceneQuery() { return *scene_; }
  ImageFiles& GetImageFiles() { return *images_; }
  IconRequests& GetIconRequests() { return *icons_; }

 private:
  std::unique_ptr<Highlights> highlights_;
  SceneQuery* scene_;
  ImageFiles* images_;
  std::unique_ptr<IconRequests> icons_;
};

}  // namespace veldrin::client
