#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "game_engine/staged_render_task.h"

namespace veldrin::game_engine {
class Light;
class Renderer;
}  // namespace veldrin::game_engine
namespace veldrin::res {
class ResourceManager;
}

namespace veldrin::client {

// The entity an icon shows, staged by the client: an entity of the uri in
// its authoring store with its off-screen render entity under the task's
// root, finished.
class IconSubject {
 public:
  virtual ~IconSubject() = default;
  // The render entity's node, whose box frames the camera.
  virtual std::shared_ptr<game_engine::RenderNode> GetNode() = 0;
  // Through the render entity's animation controller.
  virtual bool HasAnimation(const std::string& animation) = 0;
  virtual void ApplyCustomPose(const std::string& animation, int timeMs) = 0;
  // Destroys the render entity and runs the entity's Lua destructors.
  virtual void Destroy() = 0;
};

// Null when no entity or render entity could be made.
using IconSubjectFactory = std::function<std::unique_ptr<IconSubject>(
    const std::string& uri, const std::shared_ptr<game_engine::RenderNode>& root)>;

// Renders entity types off screen into PNG icons under
// "saved_objects/generated_icons/" of the data directory, once per uri for
// the generator's life. Client thread.
class IconGenerator {
 public:
  using Callback = std::function<void(const std::string& path, bool ok)>;

  class Task;

  // The renderer and the resources are not owned; both outlive the
  // generator. The entities' JSON comes from the resources.
  IconGenerator(game_engine::Renderer& renderer, res::ResourceManager& resources,
                std::filesystem::path dataDirectory, IconSubjectFactory subjects);

  // A cached uri is answered at once; every other request queues its own
  // task with the renderer.
  void GenerateIcon(const std::string& uri, Callback callback);

 private:
  game_engine::Renderer& _renderer;
  res::ResourceManager& _resources;
  std::filesystem::path _dataDirectory;
  IconSubjectFactory _subjects;
  std::unordered_map<std::string, std::string> _generatedIcons;
};

// One icon over two frames of the renderer.
class IconGenerator::Task : public game_engine::StagedRenderTask {
 public:
  static std::shared_ptr<Task> Create(IconGenerator& generator, const std::string& uri,
                                      Callback callback);

  csg::Point<int, 2> GetSize() const override;
  uint8_t GetFormat() const override { return RAW_PIXELS; }
  void PreRender(std::shared_ptr<game_engine::RenderNode> root,
                 std::shared_ptr<game_engine::Camera> camera) override;
  void PostRender(std::shared_ptr<game_engine::RenderNode> root,
                  std::shared_ptr<game_engine::Camera> camera) override;
  void OnImage(const std::string& image) override;

  bool Failed() const { return _failed; }

 private:
  Task(IconGenerator& generator, const std::string& uri, Callback callback);
  void Finish(const std::string& path, bool ok);

  IconGenerator& _generator;
  std::string _uri;
  Callback _callback;
  std::unique_ptr<IconSubject> _subject;
  std::shared_ptr<game_engine::Light> _light;
  bool _failed = false;
};

}  // namespace veldrin::client
