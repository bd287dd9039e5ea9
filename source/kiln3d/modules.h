#pragma once

namespace Kiln3D {

class EngineConfig;
class EngineLog;
class ResourceManager;
class StatManager;

// The engine's long-lived objects, one each, null before init and after
// release. Everything runs on the client thread; nothing here is locked.
class Modules {
 public:
  // The members that need no OpenGL context (log, options, resources,
  // statistics), each made when missing.
  static void initCore();
  static void release();
  // Frees the resources nobody references; the engine stays up.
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

  // For code that may run before init or after release (log lines of the
  // handle counters, the log's own option check).
  static EngineLog* logIfCreated() { return _engineLog; }
  static EngineConfig* configIfCreated() { return _engineConfig; }

 private:
  static EngineLog* _engineLog;
  static EngineConfig* _engineConfig;
  static ResourceManager* _resourceManager;
  static StatManager* _statManager;
  static bool _errorFlag;
};

}  // namespace Kiln3D
