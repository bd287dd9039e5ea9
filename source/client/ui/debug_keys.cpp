/*
 * Maps keys to client actions, either directly through DebugKeyActions or as routed calls with a
 * JSON array of arguments. RegisterKeyHandlers installs lambdas that capture this object, so it
 * must outlive their use by the dispatcher. Two pieces of state outlast a key press: the
 * navigation-grid mode, which UpdateNavGridDebug turns into a fresh request each time it runs, and
 * the debug-shapes mode, which steps through three values.
 */
#include "client/ui/debug_keys.h"

#include "client/ui/input_dispatcher.h"
#include "core/config.h"
#include "core/log.h"
#include "csg/json.h"
#include "csg/util.h"

namespace veldrin::client {
namespace {

constexpr int kF1 = 290, kF2 = 291, kF3 = 292, kF4 = 293, kF5 = 294, kF6 = 295, kF7 = 296,
              kF8 = 297, kF9 = 298, kF10 = 299, kF11 = 300, kPrintScreen = 283, kPause = 284,
              kKeypad2 = 322;

// An exact match: Shift+Ctrl+F5 passes neither this nor NoModifier, so F5 then does nothing.
bool OnlyShift(const game_engine::KeyboardInput& key) {
  return key.shift && !key.ctrl && !key.alt && !key.super;
}

bool NoModifier(const game_engine::KeyboardInput& key) {
  return !key.shift && !key.ctrl && !key.alt && !key.super;
}

}  // namespace

DebugKeys::Settings DebugKeys::ReadSettings(const core::Config& config) {
  Settings settings;
  settings.enableDebugKeys = config.Get<bool>("enable_debug_keys", false);
  // With the debug keys off the profiler setting is not read and stays false, whatever the
  // configuration holds.
  if (settings.enableDebugKeys)
    settings.enableCpuProfiler = config.Get<bool>("lua.enable_cpu_profiler", false);
  return settings;
}

DebugKeys::DebugKeys(DebugKeyActions& actions, const core::Config& config)
    : _actions(actions), _config(config) {}

void DebugKeys::RegisterKeyHandlers(InputDispatcher& dispatcher, const Settings& settings) {
  using Key = game_engine::KeyboardInput;
  const bool debug = settings.enableDebugKeys;
  dispatcher.SetKeyHandler(kF5, [this, debug](const Key& key) {
    // Without debug keys, Shift+F5 still ends in this branch and does nothing; it does not fall
    // through to the interface reload.
    if (OnlyShift(key)) {
      if (debug && !_actions.IsSaveAndReloadPending())
        _actions.SaveAndReload("shift_f5_save", "Shift+F5 Save");
    } else if (NoModifier(key)) {
      _actions.ReloadBrowser();
    }
  });
  dispatcher.SetKeyHandler(kPrintScreen,
                           [this](const Key&) { _actions.TakeScreenshot("screenshot"); });
  if (!debug) return;
  dispatcher.SetKeyHandler(
      kF1, [this](const Key& key) { ToggleNavGrid(key.shift ? "water_tight" : "navgrid"); });
  dispatcher.SetKeyHandler(kF2, [](const Key&) {});
  dispatcher.SetKeyHandler(kF3, [this](const Key&) { Call("veldrin:toggle_step_paths"); });
  dispatcher.SetKeyHandler(kF4, [this](const Key&) { Call("veldrin:step_paths"); });
  dispatcher.SetKeyHandler(kF8, [this](const Key&) { Call("veldrin:step_topology"); });
  dispatcher.SetKeyHandler(kF6,
                           [this](const Key&) { _actions.SaveGame("hotkey_save", "F6 Save"); });
  dispatcher.SetKeyHandler(kF7, [this](const Key&) { _actions.LoadGame("hotkey_save"); });
  dispatcher.SetKeyHandler(kF9, [this](const Key&) { Call("veldrin:toggle_debug_nodes"); });
  dispatcher.SetKeyHandler(kF10, [this](const Key& key) { TogglePerfDisplay(key.shift); });
  dispatcher.SetKeyHandler(kF11, [this](const Key&) { NextDebugShapesMode(); });
  dispatcher.SetKeyHandler(kPause, [](const Key&) { throw CrashKeyException(); });
  if (!settings.enableCpuProfiler) return;
  const auto profile = [this](const Key&) { ToggleProfiling(); };
  dispatcher.SetKeyHandler(kKeypad2, profile);
  // Has to follow the F7 registration above, which it replaces: with the profiler enabled F7
  // toggles profiling and no longer loads, while F6 still saves.
  dispatcher.SetKeyHandler(kF7, profile);
}

void DebugKeys::ToggleProfiling() {
  const bool longFrames = _config.Get<bool>("simulation.profile_long_frames", false);
  Call(longFrames ? "veldrin:toggle_profile_long_ticks" : "veldrin:toggle_cpu_profile");
}

void DebugKeys::TogglePerfDisplay(bool overlay) {
  // Both are read first because SetPerfDisplays destroys the displays. Asking for one drops the
  // other: with only the overlay up, plain F10 calls SetPerfDisplays(true, false) and the HUD
  // takes its place.
  const bool hadHud = _actions.HasPerfHud(), hadOverlay = _actions.HasPerfOverlay();
  if (overlay)
    _actions.SetPerfDisplays(false, !hadOverlay);
  else
    _actions.SetPerfDisplays(!hadHud, false);
}

void DebugKeys::SendNavGridOff() {
  json::Node args(json::JSON_ARRAY);
  json::Node off;
  off.Set<std::string>("mode", "none");
  args.Add(off);
  _actions.CallRoute("veldrin:debug_navgrid", args);
}

void DebugKeys::ToggleNavGrid(const std::string& mode) {
  // From "navgrid", F1 gives "none", while Shift+F1 moves straight to "water_tight" with no off
  // request in between. Passing "none" ends in "none" from any mode.
  _navgridMode = _navgridMode == mode ? "none" : mode;
  // Switching on waits for the next frame's request.
  if (_navgridMode == "none") SendNavGridOff();
}

void DebugKeys::UpdateNavGridDebug() {
  if (_navgridMode == "none") return;
  csg::Point<double, 3> point, normal;
  // Off is sent on each call that hits nothing, but the mode is kept, so the view comes back once
  // the mouse is over the scene again.
  if (!_actions.QueryUnderMouse(point, normal)) {
    SendNavGridOff();
    return;
  }
  // The voxel beside the face that was hit.
  const csg::Point<int, 3> cursor = csg::ToInt(point) + csg::ToInt(normal);
  json::Node request;
  request.Set<bool>("enabled", true);
  request.Set<std::string>("mode", _navgridMode);
  request.Set<csg::Point<int, 3>>("cursor", cursor);
  if (const std::optional<DebugKeyActions::Entity> pawn = _actions.GetSelectedEntity())
    request.Set<std::string>("pawn", pawn->address);
  json::Node args(json::JSON_ARRAY);
  args.Add(request);
  _actions.CallRoute("veldrin:debug_navgrid", args);
  LOG(client.core, 5) << "requesting debug shapes for nav grid tile " << cursor;
}

void DebugKeys::NextDebugShapesMode() {
  _debugShapesMode = (_debugShapesMode + 1) % 3;
  switch (_debugShapesMode) {
    case 0:
      LOG(client.core, 0) << "hiding all debug shapes";
      _actions.ShowDebugShapes(0);
      break;
    case 1:
      LOG(client.core, 0) << "showing debug shapes for only the selected entity";
      // With no selection the shown value stays as it was, yet the mode has advanced, so the next
      // press shows all entities.
      if (const std::optional<DebugKeyActions::Entity> selected = _actions.GetSelectedEntity())
        _actions.ShowDebugShapes(int32_t(selected->id));
      break;
    default:
      LOG(client.core, 0) << "showing debug shapes for all entities";
      _actions.ShowDebugShapes(-1);
      break;
  }
}

// Leaves _debugShapesMode alone, so the next F11 continues from its own last step. A missing id
// sends 0, which hides all shapes.
void DebugKeys::ShowDebugShapesForEntity(const std::string& address, std::optional<uint32_t> id) {
  LOG(client.core, 0) << "showing debug shapes for only the selected entity " << address;
  _actions.ShowDebugShapes(id ? int32_t(*id) : 0);
}

}  // namespace veldrin::client
