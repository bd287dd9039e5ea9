/*
 * Carries out the debug keys' actions by passing each to the core reactor, the slots or one of the
 * optional parts in `parts_`. The part pointers are tested at the moment of use, so a key works as
 * soon as SetParts has filled its part. Actions without a result log a missing part, while the
 * queries answer false or an empty optional without logging.
 */
#include "client/ui/client_debug_actions.h"

#include "client/core/client_slots.h"
#include "client/renderer/image_files.h"
#include "client/renderer/scene_query.h"
#include "client/ui/debug_saves.h"
#include "client/ui/perf_displays.h"
#include "client/ui/selection.h"
#include "core/log.h"
#include "game_engine/renderer.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/request.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

void LogMissing(const char* what) {
  LOG(client.core, 1) << "debug key ignored: no " << what << " in this client";
}

}  // namespace

void ClientDebugActions::CallRoute(const std::string& route, const json::Node& args) {
  // Only the route and the arguments are filled in; nothing about the outcome goes back to the key
  // that was pressed.
  rpc::Function fn;
  fn.route = route;
  fn.args = args;
  core_.Call(fn);
}

void ClientDebugActions::ReloadBrowser() {
  // The interface's own call does the reload.
  CallRoute("veldrin:force_reload_browser", json::Node(json::JSON_ARRAY));
}

bool ClientDebugActions::IsSaveAndReloadPending() {
  return parts_.saves && parts_.saves->IsReloading();
}

// The save id and name are ignored, here and in SaveGame and LoadGame: DebugSaves is given no
// argument and settles itself which save is meant.
void ClientDebugActions::SaveAndReload(const std::string&, const std::string&) {
  if (!parts_.saves) return LogMissing("saves");
  parts_.saves->SaveAndReload();
}

void ClientDebugActions::TakeScreenshot(const std::string& prefix) {
  if (!parts_.images) return LogMissing("screenshots");
  parts_.images->TakeScreenshot(prefix);
}

void ClientDebugActions::SaveGame(const std::string&, const std::string&) {
  if (!parts_.saves) return LogMissing("saves");
  parts_.saves->QuickSave();
}

void ClientDebugActions::LoadGame(const std::string&) {
  if (!parts_.saves) return LogMissing("saves");
  parts_.saves->QuickLoad();
}

bool ClientDebugActions::HasPerfHud() { return parts_.perf && parts_.perf->GetHud(); }

bool ClientDebugActions::HasPerfOverlay() { return parts_.perf && parts_.perf->GetOverlay(); }

void ClientDebugActions::SetPerfDisplays(bool hud, bool overlay) {
  if (!parts_.perf) return LogMissing("performance display");
  parts_.perf->Set(hud, overlay);
}

std::optional<DebugKeyActions::Entity> ClientDebugActions::GetSelectedEntity() {
  if (!parts_.selection) return std::nullopt;
  // The shared pointer keeps the entity alive while its id and address are read.
  const std::shared_ptr<om::Entity> entity = parts_.selection->GetSelectedEntity();
  if (!entity) return std::nullopt;
  return Entity{uint32_t(entity->GetObjectId()), entity->GetObjectAddress()};
}

void ClientDebugActions::ShowDebugShapes(int32_t value) { slots_.SetShowDebugShapes(value); }

// Writes `point` and `normal` only on a hit; after false they hold what the caller put there.
bool ClientDebugActions::QueryUnderMouse(csg::Point<double, 3>& point,
                                         csg::Point<double, 3>& normal) {
  if (!parts_.renderer || !parts_.scene) return false;
  const csg::Point<int, 2> mouse = parts_.renderer->GetMousePosition();
  const RaycastResult result = parts_.scene->QueryScene(mouse.x, mouse.y, 0);
  // The count is tested first because front() needs at least one result. Distances are not
  // compared here, so the hit is whichever result QueryScene lists first.
  if (result.GetNumResults() == 0) return false;
  const RaycastResult::Result& hit = result.GetResults().front();
  point = hit.intersection;
  normal = hit.normal;
  return true;
}

}  // namespace veldrin::client
