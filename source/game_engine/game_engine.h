#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "om/error_browser_record.h"

namespace veldrin::csg {
struct CsgVoxelVertex;
}  // namespace veldrin::csg

namespace veldrin::game_engine {

class Font;
class Geometry;
class Material;
class RenderNode;
class Renderer;
class Scene;
class Texture;
struct GeometryInfo;

struct GpuCapabilities {
  bool highQualitySupported = false;
  bool shadowsSupported = false;
  // A virtual machine or an old Intel driver: nothing off-screen is read back.
  bool deviceLimited = false;
};

// The one door through which the client reaches rendering. One object per
// process, never destroyed; client thread only once the client runs.
class GameEngine {
 public:
  using ErrorCallback = std::function<void(const om::ErrorBrowser::Record&)>;
  using StatsSink = std::function<void(const std::string&)>;

  // Stored once by the application before the client thread starts.
  static void SetInstance(GameEngine* engine);
  static GameEngine* GetInstance();
  // The engine, or null in a process without one (a headless client).
  static GameEngine* FindInstance();

  virtual GpuCapabilities GetCapabilities() = 0;
  // Starts the rendering side afresh; the renderer must exist.
  virtual void Initialize() = 0;
  virtual void Shutdown() = 0;
  // Records raised while no listener was installed reach the next one, in
  // order; an empty function uninstalls.
  virtual void SetErrorCallback(ErrorCallback callback) = 0;
  // The hidden group of the node's scene where nodes without a parent wait.
  virtual std::shared_ptr<RenderNode> GetUnparentedRoot(std::shared_ptr<RenderNode> node) = 0;
  // format 0 four float channels, 1 two byte channels, 2 one byte channel;
  // flags 1, 2 no mipmaps, 4.
  virtual std::shared_ptr<Texture> CreateTexture(const char* name, int width, int height,
                                                 int format, int flags) = 0;
  // Added, not loaded: the renderer's resource pass loads it.
  virtual std::shared_ptr<Material> CreateMaterial(const char* name) = 0;
  virtual std::shared_ptr<Geometry> CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                                   const uint32_t* indices,
                                                   const GeometryInfo& info) = 0;
  virtual std::shared_ptr<Font> CreateFont(const char* name) = 0;
  // One object per name until the next Initialize or Shutdown.
  virtual std::shared_ptr<Scene> GetScene(const char* name) = 0;
  // Made and started on the first call.
  virtual std::shared_ptr<Renderer> GetRenderer() = 0;
  // Six lines, label and value, without separators.
  virtual void GetRenderStats(StatsSink sink) = 0;

 protected:
  ~GameEngine() = default;
};

}  // namespace veldrin::game_engine
