#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "kiln3d/engine_log.h"

namespace veldrin::game_engine {

class EngineRenderer;
class KilnScene;

// The game engine over the 3-D engine's flat API. While it lives it is the
// geometry utilities' source of geometry and materials.
class LegacyGameEngine : public GameEngine {
 public:
  // Makes the renderer on the first GetRenderer.
  using RendererFactory = std::function<std::shared_ptr<EngineRenderer>()>;

  // The game's engine: its renderer opens the window.
  LegacyGameEngine();
  explicit LegacyGameEngine(RendererFactory makeRenderer);
  ~LegacyGameEngine();
  LegacyGameEngine(const LegacyGameEngine&) = delete;
  LegacyGameEngine& operator=(const LegacyGameEngine&) = delete;

  GpuCapabilities GetCapabilities() override;
  void Initialize() override;
  void Shutdown() override;
  void SetErrorCallback(ErrorCallback callback) override;
  std::shared_ptr<RenderNode> GetUnparentedRoot(std::shared_ptr<RenderNode> node) override;
  std::shared_ptr<Texture> CreateTexture(const char* name, int width, int height, int format,
                                         int flags) override;
  std::shared_ptr<Material> CreateMaterial(const char* name) override;
  std::shared_ptr<Geometry> CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                           const uint32_t* indices,
                                           const GeometryInfo& info) override;
  std::shared_ptr<Font> CreateFont(const char* name) override;
  std::shared_ptr<Scene> GetScene(const char* name) override;
  std::shared_ptr<Renderer> GetRenderer() override;
  void GetRenderStats(StatsSink sink) override;

 private:
  // The utilities lie below the engine interface; this hands them its two
  // factories.
  class UtilityResources : public GeometryResourceFactory {
   public:
    explicit UtilityResources(LegacyGameEngine& engine) : _engine(engine) {}
    std::shared_ptr<Geometry> CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                             const uint32_t* indices,
                                             const GeometryInfo& info) override {
      return _engine.CreateGeometry(vertices, indices, info);
    }
    std::shared_ptr<Material> CreateMaterial(const char* name) override {
      return _engine.CreateMaterial(name);
    }

   private:
    LegacyGameEngine& _engine;
  };

  UtilityResources _utilityResources{*this};
  RendererFactory _makeRenderer;
  std::shared_ptr<EngineRenderer> _renderer;
  absl::flat_hash_map<std::string, std::shared_ptr<KilnScene>> _scenes;
};

// The engine's error record as the error browser takes it.
om::ErrorBrowser::Record ToErrorBrowserRecord(const Kiln3D::EngineLog::Record& record);

}  // namespace veldrin::game_engine
