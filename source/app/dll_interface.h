#pragma once

namespace veldrin {

namespace game_engine {
class LegacyGameEngine;
}

// What a host program drives when it enters the engine through
// CreateDllInterface instead of lua_main: on one thread, Initialize, then
// StartHosted, then RunClientFrame once per frame, then ShutdownClient.
class DllInterface {
 public:
  virtual ~DllInterface() = default;
  // A null engine makes the engine's own.
  virtual void Initialize(int argc, char** argv, game_engine::LegacyGameEngine* engine) = 0;
  virtual void StartHosted() = 0;
  virtual void RunClientFrame() = 0;
  virtual void ShutdownClient() = 0;
};

}  // namespace veldrin
