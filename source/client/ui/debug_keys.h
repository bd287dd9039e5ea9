#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "csg/point.h"
#include "lib/json/node.h"

namespace veldrin::core {
class Config;
}

namespace veldrin::client {

class InputDispatcher;

// What the debug keys do to the rest of the client. Client thread only.
class DebugKeyActions {
 public:
  struct Entity {
    uint32_t id;
    std::string address;  // "object://" + store name + "/" + id
  };

  virtual ~DebugKeyActions() = default;
  // Fire-and-forget: a new call id, no object; the answer is dropped.
  virtual void CallRoute(const std::string& route, const json::Node& args) = 0;
  // As the interface's call "veldrin:force_reload_browser".
  virtual void ReloadBrowser() = 0;
  // A save and reload of the keys is still running.
  virtual bool IsSaveAndReloadPending() = 0;
  virtual void SaveAndReload(const std::string& saveId, const std::string& name) = 0;
  virtual void TakeScreenshot(const std::string& prefix) = 0;
  virtual void SaveGame(const std::string& saveId, const std::string& name) = 0;
  virtual void LoadGame(const std::string& saveId) = 0;
  virtual bool HasPerfHud() = 0;
  virtual bool HasPerfOverlay() = 0;
  // Destroys both displays, then makes the ones asked for.
  virtual void SetPerfDisplays(bool hud, bool overlay) = 0;
  // Empty when nothing is selected or the selection is gone.
  virtual std::optional<Entity> GetSelectedEntity() = 0;
  // Stores the value of the slot "show debug shapes" and fires it: 0 none,
  // -1 all entities, else the entity with that id.
  virtual void ShowDebugShapes(int32_t value) = 0;
  // The first hit of the scene under the mouse: its point and face normal.
  virtual bool QueryUnderMouse(csg::Point<double, 3>& point, csg::Point<double, 3>& normal) = 0;
};

// The fixed table of key handlers (screenshots, interface reload and, with
// "enable_debug_keys", saves, profiling, the navigation-grid view, the
// debug shapes, the performance display and the crash key) and the state
// those keys switch.
class DebugKeys {
 public:
  struct Settings {
    bool enableDebugKeys = false;    // "enable_debug_keys"
    bool enableCpuProfiler = false;  // "lua.enable_cpu_profiler"
  };
  static Settings ReadSettings(const core::Config& config);

  // The profiling key reads the configuration at each press.
  DebugKeys(DebugKeyActions& actions, const core::Config& config);

  // Installs the handlers; a later one for the same key replaces an earlier.
  void RegisterKeyHandlers(InputDispatcher& dispatcher, const Settings& settings);

  // F1 and the call "veldrin:navgrid_viz": off when the mode is on already.
  void ToggleNavGrid(const std::string& mode);
  // Once a frame, after the cursor.
  void UpdateNavGridDebug();
  // F11: the selected entity, all entities, none.
  void NextDebugShapesMode();
  // The call "veldrin:show_debug_shapes_for_entity"; id 0 when not found.
  void ShowDebugShapesForEntity(const std::string& address, std::optional<uint32_t> id);
  void TogglePerfDisplay(bool overlay);

  const std::string& GetNavGridMode() const { return _navgridMode; }
  int GetDebugShapesMode() const { return _debugShapesMode; }

 private:
  void Call(const std::string& route) { _actions.CallRoute(route, json::Node(json::JSON_ARRAY)); }
  // Reads "simulation.profile_long_frames" at each press.
  void ToggleProfiling();
  void SendNavGridOff();

  DebugKeyActions& _actions;
  const core::Config& _config;
  std::string _navgridMode = "none";
  int _debugShapesMode = 0;
};

// The crash key's exception: no std::exception, so the input dispatch lets
// it end the program.
struct CrashKeyException {
  const char* text = "User hit crash key";
};

}  // namespace veldrin::client
