#pragma once

namespace Kiln3D {

class EngineConfig;
class EngineLog;
class RenderDevice;
class Renderer;
class ResourceManager;
class SceneManager;
class StatManager;

// The engine's long-lived objects, one each, null before init and after
// release. Everything runs on the client thread; nothing here is locked.
class Modules {
 public:
  // Makes the members that are missing and starts the renderer on the
  // current OpenGL context (the arguments reach the render device). After a
  // failure the members stay, and a later init reuses them.
  static bool init(int glMajor, int glMinor, bool multisampledBackBuffer, bool glLogging);
  // The members that need no OpenGL context (log, options, resources,
  // statistics), each made when missing; init begins with them.
  static void initCore();
  static void release();
  // Resets the frame caches and frees the resources nobody references; the
  // engine stays up.
  static void reset();

  // Either text may be null. Raises the API error flag and writes the text
  // (message, then name) at debug-info level.
  static void setError(const char* message, const char* functionName);
  // Returns the flag and lowers it.
  static bool getError();

  static EngineLog& log() { return *_engineLog; }
  static EngineConfig& config() { return *_engineConfig; }
  static ResourceManager& resMan() { return *_resourceManager; }
  static StatManager& stats() { return *_statManager; }
  static RenderDevice& renderDevice() { return *_renderDevice; }
  static Renderer& renderer() { return *_renderer; }
  static SceneManager& sceneMan() { return *_sceneManager; }

  // For code that may run before init or after release (log lines of the
  // handle counters, the log's own option check).
  static EngineLog* logIfCreated() { return _engineLog; }
  static EngineConfig* configIfCreated() { return _engineConfig; }
  static SceneManager* sceneManIfCreated() { return _sceneManager; }
  static Renderer* rendererIfCreated() { return _renderer; }

 private:
  // In the engine's registration order; each type's start runs here.
  static void registerResourceTypes();

  static EngineLog* _engineLog;
  static EngineConfig* _engineConfig;
  static ResourceManager* _resourceManager;
  static StatManager* _statManager;
  static RenderDevice* _renderDevice;
  static Renderer* _renderer;
  static SceneManager* _sceneManager;
  static bool _errorFlag;
};

}  // namespace Kiln3D
