#pragma once

#include <string>

#include "client/ui/debug_keys.h"

namespace veldrin::game_engine {
class Renderer;
}
namespace veldrin::rpc {
class CoreReactor;
}

namespace veldrin::client {

class ClientSlots;
class DebugSaves;
class ImageFiles;
class PerfDisplays;
class SceneQuery;
class Selection;

// What the debug keys reach beyond the reactor and the slots. The client
// fills it as these parts join it; a key whose part is missing logs so and
// does nothing.
struct DebugKeyParts {
  game_engine::Renderer* renderer = nullptr;  // the mouse position
  SceneQuery* scene = nullptr;
  Selection* selection = nullptr;
  DebugSaves* saves = nullptr;
  ImageFiles* images = nullptr;
  PerfDisplays* perf = nullptr;
};

// The debug keys' actions on the client's parts. Client thread only.
class ClientDebugActions : public DebugKeyActions {
 public:
  ClientDebugActions(rpc::CoreReactor& core, ClientSlots& slots) : core_(core), slots_(slots) {}

  void SetParts(const DebugKeyParts& parts) { parts_ = parts; }
  const DebugKeyParts& GetParts() const { return parts_; }

  void CallRoute(const std::string& route, const json::Node& args) override;
  void ReloadBrowser() override;
  bool IsSaveAndReloadPending() override;
  void SaveAndReload(const std::string& saveId, const std::string& name) override;
  void TakeScreenshot(const std::string& prefix) override;
  void SaveGame(const std::string& saveId, const std::string& name) override;
  void LoadGame(const std::string& saveId) override;
  bool HasPerfHud() override;
  bool HasPerfOverlay() override;
  void SetPerfDisplays(bool hud, bool overlay) override;
  std::optional<Entity> GetSelectedEntity() override;
  void ShowDebugShapes(int32_t value) override;
  bool QueryUnderMouse(csg::Point<double, 3>& point, csg::Point<double, 3>& normal) override;

 private:
  rpc::CoreReactor& core_;
  ClientSlots& slots_;
  DebugKeyParts parts_;
};

}  // namespace veldrin::client
